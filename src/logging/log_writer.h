#pragma once

#include "logging/log_tags.h"

#include <QString>
#include <memory>
#include <string_view>

namespace vestla {

enum class TLogType { Debug = 0, Info = 1, Warning = 2, Error = 3 };

class ILogAppender {
public:
    virtual ~ILogAppender() = default;
    // Safe from any thread; also applies to items still queued.
    virtual void SetLogLevel(TLogType Level) = 0;
};

// The process logger. Every call only queues the item (thread-safe, never waits: not for the
// disk, not for standard error, not for room in the queue); the tag picks the log file and
// ends the line.
class ILogWriter {
public:
    virtual ~ILogWriter() = default;

    virtual void Debug(std::string_view Message, TLogTag Tag) = 0;
    virtual void Info(std::string_view Message, TLogTag Tag) = 0;
    virtual void Warn(std::string_view Message, TLogTag Tag) = 0;
    virtual void Error(std::string_view Message, TLogTag Tag) = 0;
    // A line for whoever reads standard error (what a message box says when there is no
    // screen): written there as it is, without the log's columns and whatever the appender's
    // level; masked and escaped like every line. It goes to no file.
    virtual void ToStandardError(std::string_view Text) = 0;
    // 0 is the file appender, 1 the debugger-output appender (standard error).
    virtual std::shared_ptr<ILogAppender> GetAppenders(int Index) = 0;
    // Waits until every item queued before the call has been written (a process about to
    // end without releasing the logger).
    virtual void Flush() = 0;

    // A string literal would otherwise be ambiguous between std::string_view and QString
    // (whose constructor from char arrays is deleted under QT_NO_CAST_FROM_ASCII).
    void Debug(const char* Message, TLogTag Tag) { Debug(std::string_view(Message), Tag); }
    void Info(const char* Message, TLogTag Tag) { Info(std::string_view(Message), Tag); }
    void Warn(const char* Message, TLogTag Tag) { Warn(std::string_view(Message), Tag); }
    void Error(const char* Message, TLogTag Tag) { Error(std::string_view(Message), Tag); }
    void ToStandardError(const char* Text) { ToStandardError(std::string_view(Text)); }

    void Debug(const QString& Message, TLogTag Tag) { Debug(Message.toUtf8().toStdString(), Tag); }
    void Info(const QString& Message, TLogTag Tag) { Info(Message.toUtf8().toStdString(), Tag); }
    void Warn(const QString& Message, TLogTag Tag) { Warn(Message.toUtf8().toStdString(), Tag); }
    void Error(const QString& Message, TLogTag Tag) { Error(Message.toUtf8().toStdString(), Tag); }
    void ToStandardError(const QString& Text) { ToStandardError(Text.toUtf8().toStdString()); }
};

using PLogWriter = std::shared_ptr<ILogWriter>;

} // namespace vestla
