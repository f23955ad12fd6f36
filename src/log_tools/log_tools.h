#pragma once

#include <QString>

namespace vestla {

// The archive of the logs, made anew in the application folder each time they are mailed
// and left there afterwards.
inline constexpr char16_t LogArchiveName[] = u"RozeduLogs.zip";

// The programs that hand a message with an attachment to the user's mail program, and a
// folder to the file manager.
inline constexpr char16_t DefaultMailProgram[] = u"xdg-email";
inline constexpr char16_t DefaultOpenProgram[] = u"xdg-open";

// Tray "Opna staðsetningu atburðarskráa": opens the application folder in the file manager
// through OpenProgram (called as xdg-open is). When the desktop has no program for it (it
// cannot be started, or it fails), an information box says where the folder is. Main thread;
// the event loop keeps running while it waits.
void OpenAppFolder(const QString& OpenProgram = QString::fromUtf16(DefaultOpenProgram));

// Tray "Senda atburðarskrár í tölvupósti": packs every "*.log" file of the application folder
// into the archive and hands it to MailProgram (called as xdg-email is) in a new message. One
// information box ends it, none is thrown: where the archive is, also when the mail program
// could not take it, or why there is none. Main thread; the event loop keeps running while it
// waits.
void SendLogsByEmail(const QString& MailProgram = QString::fromUtf16(DefaultMailProgram));

} // namespace vestla
