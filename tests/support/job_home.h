#pragma once

// The program set up for scan jobs in a fresh folder of the test's own.

#include "sane_test_backend.h"
#include "test_device.h"
#include "wiring/setup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace vestla::test {

// The runtime folder of jobs set up in Home: private, so the scan folder lies in it.
inline QString RuntimeFolderIn(const QTemporaryDir& Home) {
    return QDir(Home.path()).filePath(QStringLiteral("run"));
}

// The folder jobs set up in Home write their PDF to.
inline QString ScanFolderIn(const QTemporaryDir& Home) {
    return RuntimeFolderIn(Home) + QStringLiteral("/VestlaRozedu/Vevara");
}

// HOME, TMPDIR and XDG_RUNTIME_DIR point into Home (settings, logs and scan files stay there),
// devices come from SANE's test backend, the logger and preferences are made as the program
// makes them, the test device is the saved source and no box follows an upload.
// ReleaseLoggingAndPrefs undoes it.
inline void SetUpJobsIn(const QTemporaryDir& Home) {
    qputenv("HOME", Home.path().toUtf8());
    qputenv("TMPDIR", Home.path().toUtf8());
    QDir(Home.path()).mkdir(QStringLiteral("run"));
    QFile::setPermissions(RuntimeFolderIn(Home),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", RuntimeFolderIn(Home).toUtf8());
    UseSaneTestBackend();
    SetupLogger();
    SetupPreferences();
    RememberTestDevice(*GetPrefs());
    GetPrefs()->SetShowConfirmDialog(false);
}

} // namespace vestla::test
