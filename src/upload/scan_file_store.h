#pragma once

#include "logging/log_writer.h"
#include "upload/temp_folder.h"

#include <QString>
#include <cstdint>
#include <functional>

namespace vestla {

// Milliseconds since boot as an unsigned 32-bit number (wraps after about 49.7 days).
std::uint32_t GetTickCount();

// Full path of a new scan file "DUVIR_<ticks>.pdf" in the folder "Vevara" below the
// program's private temporary folder (TTempFolder, kept by the caller for the run). Creates
// the folder (mode 0700) when missing, or closes an existing one to others, and deletes the
// PDF files of earlier jobs first, with the temporary files "DUVIR_<ticks>.pdf.XXXXXX" of a
// job that was killed while writing; the file itself is not created. Throws EVestlaError
// "Gat ekki lesið skráarsvæði: <folder>" when no private folder can be had. The job thread
// (one scan job at a time). TickCount can be another tick source, so a name collision can be
// forced.
QString NewScanFileName(ILogWriter& Log, TTempFolder& Temp,
                        const std::function<std::uint32_t()>& TickCount = GetTickCount);

// Deletes every entry of Folder (ending in '/') whose name matches the wildcard Mask,
// ignoring case as the Windows rules do, and logs each attempt. A failure is logged and
// the next entry is tried; nothing is reported to the caller.
void DeleteFiles(ILogWriter& Log, const QString& Folder, const QString& Mask);

// "DUVIR_" + the tick count in decimal + ".pdf".
QString ScanFileName(std::uint32_t TickCount);

} // namespace vestla
