#pragma once

#include "logging/app_folder.h"
#include "logging/log_writer.h"
#include "prefs/preferences.h"

#include <QString>

// The program's wiring: the one logger and the one preferences store of the process, made at
// start-up and handed to the parts that need them.
namespace vestla {

// A new reference to the shared logger / preferences store.
PLogWriter GetLog();
PPreferences GetPrefs();

// Start-up, first of all: the C library's allocator gives every large buffer (a page's
// pixels, its JPEG) back to the system when it is freed, so a job of many pages holds no more
// memory than one of a few.
void SetupMemory();

// Start-up, in this order, before the application window exists. Headless: a program without
// a screen, for which standard error is the only view of the log (StandardErrorUseFor).
void SetupLogger(bool Headless = false);
void SetupPreferences();

// Shutdown: drops the preferences (which writes pending changes) and then the logger
// (which writes what is still queued and closes the files).
void ReleaseLoggingAndPrefs();

} // namespace vestla
