/*
 * Keeps one process-wide list of preference-change listeners, each stored under an int id.
 * SubscribePrefsChange adds a listener and returns a move-only subscription that holds its id.
 * Destroying that subscription, or move-assigning over it, removes the listener again.
 * BroadcastPrefsChange copies the list under the lock and then calls each listener that is still
 * subscribed at the moment its turn comes.
 */
#include "prefs/prefs_change.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace vestla {

namespace {

class TPrefsChangeListeners final {
public:
    int Add(TPrefsChangeListener Listener) {
        const std::lock_guard Lock(FMutex);
        // Ids start at 1 and only go up, so 0 never names a listener; a subscription uses 0 to
        // mean it holds nothing.
        const int Id = FNextId++;
        FListeners.emplace_back(Id, std::move(Listener));
        return Id;
    }

    void Remove(int Id) {
        const std::lock_guard Lock(FMutex);
        // Removing an id that is not on the list, or removing 0, changes nothing.
        std::erase_if(FListeners, [Id](const auto& Entry) { return Entry.first == Id; });
    }

    void Broadcast(const TPrefsChangeMessage& Message) {
        // Listeners run outside the lock so that they may subscribe or unsubscribe themselves.
        std::vector<std::pair<int, TPrefsChangeListener>> Snapshot;
        {
            const std::lock_guard Lock(FMutex);
            Snapshot = FListeners;
        }
        for (const auto& [Id, Listener] : Snapshot) {
            // An earlier listener may have ended this subscription and freed what it captured.
            if (IsSubscribed(Id)) {
                Listener(Message);
            }
        }
    }

private:
    // Takes the lock once for each listener in the snapshot, so a removal made by one listener is
    // seen before the next listener runs.
    bool IsSubscribed(int Id) {
        const std::lock_guard Lock(FMutex);
        return std::any_of(FListeners.begin(), FListeners.end(),
                           [Id](const auto& Entry) { return Entry.first == Id; });
    }

    std::mutex FMutex;
    int FNextId = 1;
    std::vector<std::pair<int, TPrefsChangeListener>> FListeners;
};

TPrefsChangeListeners& Listeners() {
    // Never destroyed: subscriptions held by other static objects may end after it would be.
    static auto* const List = new TPrefsChangeListeners;
    return *List;
}

} // namespace

TPrefsChangeSubscription::TPrefsChangeSubscription(TPrefsChangeSubscription&& Other) noexcept
    : FId(std::exchange(Other.FId, 0)) {
}

TPrefsChangeSubscription&
TPrefsChangeSubscription::operator=(TPrefsChangeSubscription&& Other) noexcept {
    // Without this check, a self-move would remove the listener while the subscription kept its
    // id.
    if (this != &Other) {
        if (FId != 0) {
            Listeners().Remove(FId);
        }
        FId = std::exchange(Other.FId, 0);
    }
    return *this;
}

TPrefsChangeSubscription::~TPrefsChangeSubscription() {
    if (FId != 0) {
        Listeners().Remove(FId);
    }
}

TPrefsChangeSubscription SubscribePrefsChange(TPrefsChangeListener Listener) {
    // An empty function yields an empty subscription with id 0, and nothing is added to the list.
    if (!Listener) {
        return {};
    }
    return TPrefsChangeSubscription(Listeners().Add(std::move(Listener)));
}

void BroadcastPrefsChange(const TPrefsChangeMessage& Message) {
    Listeners().Broadcast(Message);
}

} // namespace vestla
