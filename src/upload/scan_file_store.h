#pragma once

#include "logging/log_writer.h"

#include <QString>
#include <cstdint>
#include <functional>

namespace vestla {

// Milliseconds since boot as an unsigned 32-bit number (wraps after about 49.7 days).
std::uint32_t GetTickCount();

// The user's temporary folder with a trailing '/': $TMPDIR when set, else the private
// folder of common/private_folder.h. Composes the path only.
QString GetTempFolder();

// Full path of a new scan file "DUVIR_<ticks>.pdf" in the folder "Vevara" below the
// temporary folder. Creates the folder (mode 0700) when missing, or closes an existing one to
// others, and deletes the PDF files of earlier jobs first, with the temporary files
// "DUVIR_<ticks>.pdf.XXXXXX" of a job that was killed while writing; the file itself is not
// created. Throws EVestlaError
// "Gat ekki lesið skráarsvæði: <folder>" when the folder cannot be created or belongs to
// someone else. The job thread (one scan job at a time). TickCount can be another tick
// source, so a name collision can be forced.
QString NewScanFileName(ILogWriter& Log,
                        const std::function<std::uint32_t()>& TickCount = GetTickCount);

// Deletes every entry of Folder (ending in '/') whose name matches the wildcard Mask,
// ignoring case as the Windows rules do, and logs each attempt. A failure is logged and
// the next entry is tried; nothing is reported to the caller.
void DeleteFiles(ILogWriter& Log, const QString& Folder, const QString& Mask);

// "DUVIR_" + the tick count in decimal + ".pdf".
QString ScanFileName(std::uint32_t TickCount);

} // namespace vestla
