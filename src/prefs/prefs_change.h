#pragma once

#include <functional>

namespace vestla {

// Sent after every Save of the preferences; carries nothing.
struct TPrefsChangeMessage final {};

using TPrefsChangeListener = std::function<void(const TPrefsChangeMessage&)>;

// Keeps a listener on the process-wide list until destroyed.
class TPrefsChangeSubscription final {
public:
    TPrefsChangeSubscription() = default;
    explicit TPrefsChangeSubscription(int Id) : FId(Id) {}
    TPrefsChangeSubscription(TPrefsChangeSubscription&& Other) noexcept;
    TPrefsChangeSubscription& operator=(TPrefsChangeSubscription&& Other) noexcept;
    TPrefsChangeSubscription(const TPrefsChangeSubscription&) = delete;
    TPrefsChangeSubscription& operator=(const TPrefsChangeSubscription&) = delete;
    ~TPrefsChangeSubscription();

private:
    int FId = 0;
};

[[nodiscard]] TPrefsChangeSubscription SubscribePrefsChange(TPrefsChangeListener Listener);

// Calls every subscribed listener on the calling thread, in subscription order.
void BroadcastPrefsChange(const TPrefsChangeMessage& Message);

} // namespace vestla
