#pragma once

#include "common/message_kind.h"
#include "logging/log_writer.h"

#include <QString>

namespace vestla {

// What a message box becomes where there is no screen: a line on standard error and a line
// in the tag's log (error boxes at Error, the rest at Info). Any thread.
void ReportMessage(ILogWriter& Log, TMessageKind Kind, const QString& Text, TLogTag Tag);

} // namespace vestla
