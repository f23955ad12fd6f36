#pragma once

#include "common/message_kind.h"
#include "logging/log_writer.h"

#include <QString>
#include <string_view>

namespace vestla {

// What a message box becomes where there is no screen: a line on standard error and, with a
// tag, a log line (error boxes at Error, the rest at Info). Any thread.
void ReportMessage(ILogWriter& Log, TMessageKind Kind, const QString& Text, std::string_view Tag);

} // namespace vestla
