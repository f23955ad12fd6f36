#pragma once

// The program set up for scan jobs in a fresh folder of the test's own.

#include "sane_test_backend.h"
#include "test_device.h"
#include "wiring/setup.h"

#include <QTemporaryDir>

namespace vestla::test {

// HOME and TMPDIR point into Home (settings, logs and scan files stay there), devices come
// from SANE's test backend, the logger and preferences are made as the program makes them,
// the test device is the saved source and no box follows an upload. ReleaseLoggingAndPrefs
// undoes it.
inline void SetUpJobsIn(const QTemporaryDir& Home) {
    qputenv("HOME", Home.path().toUtf8());
    qputenv("TMPDIR", Home.path().toUtf8());
    UseSaneTestBackend();
    SetupLogger();
    SetupPreferences();
    RememberTestDevice(*GetPrefs());
    GetPrefs()->SetShowConfirmDialog(false);
}

} // namespace vestla::test
