#pragma once

#include <QString>

namespace vestla {

// The archive of the logs, made anew in the application folder each time they are mailed
// and left there afterwards.
inline constexpr char16_t LogArchiveName[] = u"RozeduLogs.zip";

// The program that hands a message with an attachment to the user's mail program.
inline constexpr char16_t DefaultMailProgram[] = u"xdg-email";

// Tray "Opna staðsetningu atburðarskráa": opens the application folder in the file manager.
// Whether that worked is not examined. Main thread.
void OpenAppFolder();

// Tray "Senda atburðarskrár í tölvupósti": packs every "*.log" file of the application folder
// into the archive and hands it to MailProgram (called as xdg-email is) in a new message.
// Every failure ends in one information box, none is thrown. Main thread; the event loop
// keeps running while the mail program has the message.
void SendLogsByEmail(const QString& MailProgram = QString::fromUtf16(DefaultMailProgram));

} // namespace vestla
