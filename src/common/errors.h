#pragma once

#include <QString>
#include <ostream>
#include <stdexcept>
#include <string_view>

namespace vestla {

// Why a job failed, in a form a web page can act on. The names are part of the protocol
// (docs/protocol.md): add new ones, never rename one.
enum class TFailureReason {
    None,          // not failed, or no more is known than the message says
    ScanFailed,    // the scan failed for another reason
    NoDevice,      // no scanner found, or the chosen one is gone from the list
    NoPaper,       // the feeder is empty
    Jammed,        // paper jam
    CoverOpen,     // a cover or the feeder is open
    DeviceBusy,    // another program uses the scanner
    DeviceLost,    // the scanner stopped working or left the network during the job
    NotResponding, // the scanner sent nothing within the time limit
    AccessDenied,  // the user may not use the scanner
    UploadFailed,  // the web service could not be reached or refused the document
    Unsupported,   // the page asked for what the scanner cannot do (both sides of a simplex)
};

inline std::string_view FailureReasonName(TFailureReason Reason) {
    switch (Reason) {
    case TFailureReason::None:
        return "";
    case TFailureReason::ScanFailed:
        return "scan-failed";
    case TFailureReason::NoDevice:
        return "no-device";
    case TFailureReason::NoPaper:
        return "no-paper";
    case TFailureReason::Jammed:
        return "jammed";
    case TFailureReason::CoverOpen:
        return "cover-open";
    case TFailureReason::DeviceBusy:
        return "device-busy";
    case TFailureReason::DeviceLost:
        return "device-lost";
    case TFailureReason::NotResponding:
        return "not-responding";
    case TFailureReason::AccessDenied:
        return "access-denied";
    case TFailureReason::UploadFailed:
        return "upload-failed";
    case TFailureReason::Unsupported:
        return "unsupported";
    }
    return "";
}

// For test output and the like.
inline std::ostream& operator<<(std::ostream& Out, TFailureReason Reason) {
    return Out << (Reason == TFailureReason::None ? std::string_view("none")
                                                  : FailureReasonName(Reason));
}

// A failure that reaches the user: what() is the Icelandic message in UTF-8, Reason what a
// web page can act on.
//
// The user's message may name what only the user may see: a path on this computer (a folder,
// the PDF, a picked file). Such a failure is made with a page text as well, the same message
// without it, and a web page reads PageMessage() alone, never Message(); the rule is kept where
// the path is put into the message, once.
class EVestlaError : public std::runtime_error {
public:
    explicit EVestlaError(const QString& message, TFailureReason Reason = TFailureReason::None)
        : std::runtime_error(message.toStdString()), FReason(Reason) {}
    explicit EVestlaError(const std::string& message, TFailureReason Reason = TFailureReason::None)
        : std::runtime_error(message), FReason(Reason) {}
    // Message names a path of this computer; PageMessage says the same without it.
    EVestlaError(const QString& message, const QString& PageMessage,
                 TFailureReason Reason = TFailureReason::None)
        : std::runtime_error(message.toStdString()), FReason(Reason), FPageMessage(PageMessage),
          FNamesPath(true) {}

    QString Message() const { return QString::fromUtf8(what()); }
    // What a web page may read of the failure.
    QString PageMessage() const { return FNamesPath ? FPageMessage : Message(); }
    TFailureReason Reason() const { return FReason; }

private:
    TFailureReason FReason;
    QString FPageMessage;
    bool FNamesPath = false;
};

} // namespace vestla
