#pragma once

#include "logging/log_writer.h"
#include "prefs/preferances.h"

#include <QString>

namespace vestla {

// The user's Documents folder + "VestlaSkönnun" + "v1.2"; composes the path only.
QString GetAppFolder();

// A new reference to the shared logger / preferences store.
PLogWriter GetLog();
PPreferances GetPrefs();

// Start-up, in this order, before the application window exists.
void SetupLogger();
void SetupPreferences();

// Shutdown: drops the preferences (which writes pending changes) and then the logger
// (which writes what is still queued and closes the files).
void ReleaseLoggingAndPrefs();

} // namespace vestla
