#include "logging/message_report.h"

namespace vestla {

void ReportMessage(ILogWriter& Log, TMessageKind Kind, const QString& Text, TLogTag Tag) {
    // Through the log: the text is outside input too, and standard error may not be read.
    Log.ToStandardError(Text);
    if (Kind == TMessageKind::Error)
        Log.Error(Text, Tag);
    else
        Log.Info(Text, Tag);
}

} // namespace vestla
