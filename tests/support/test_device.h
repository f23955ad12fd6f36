#pragma once

// The first device of the repository's SANE test backend as the saved scan source, trusted
// for the device list that backend shows, so a job scans without asking.

#include "prefs/preferences.h"
#include "sources/md5.h"
#include "sources/source_types.h"

#include <QString>

namespace vestla::test {

const QString TestDevice = QStringLiteral("Noname frontend-tester virtual device");

inline void RememberTestDevice(IPreferences& Prefs) {
    Prefs.SetScanSource(TestDevice);
    Prefs.SetScanSourceType(SourceTypeCode(TSourceType::Scanner));
    Prefs.SetScanSourceHash(MD5String(QStringLiteral("Velja skrá af disk") + TestDevice +
                                      TestDevice + QStringLiteral(" #2")));
    // Small pages keep the suite fast; the picture still has every colour.
    Prefs.SetResolution(50);
    Prefs.SetTwainAutoFeed(0);
}

} // namespace vestla::test
