#pragma once

#include "common/message_kind.h"

#include <QString>
#include <functional>

namespace vestla {

// A message that holds up nobody: it stays on the screen while the program goes on, and
// may offer what the user can do about a document the program kept.
struct TNotice final {
    TMessageKind Kind = TMessageKind::Information;
    QString Text{};
    // A document the user may keep: "Vista afrit…" saves a copy where the user chooses.
    QString Document{};
    // The document opens in the desktop's viewer as the notice shows; when no program can,
    // the notice says where it is.
    bool OpenDocument = false;
    // "Reyna aftur", offered when set: called on the GUI thread, and the notice closes.
    std::function<void()> Retry{};
    // Whether "Reyna aftur" is the button Enter presses; not when sending again cannot help
    // until the user has done something first (logged in again, say).
    bool RetryIsDefault = true;
    // Called on the GUI thread when the user closes the notice otherwise ("Loka").
    std::function<void()> Dismissed{};
};

} // namespace vestla
