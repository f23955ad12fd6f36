/*
 * Tests the broadcast of preference changes. SubscribePrefsChange registers a listener and returns
 * a TPrefsChangeSubscription handle, BroadcastPrefsChange calls every listener whose handle is
 * still alive, and a handle that is destroyed, reset or assigned over removes its listener. The
 * tests check the call order, what happens when a handle is moved, changes to the listener list
 * made from inside a broadcast, subscribing an empty listener, and subscribing and unsubscribing
 * on another thread while broadcasts run.
 */
#include "prefs/prefs_change.h"

#include <atomic>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

using vestla::BroadcastPrefsChange;
using vestla::SubscribePrefsChange;
using vestla::TPrefsChangeMessage;
using vestla::TPrefsChangeSubscription;

namespace {

// Returns a subscription whose listener adds one to Count on each broadcast; Count is captured by
// reference, so it must outlive the returned handle.
TPrefsChangeSubscription Counting(int& Count) {
    return SubscribePrefsChange([&Count](const TPrefsChangeMessage&) { ++Count; });
}

TEST(PrefsChangeTest, ListenersRunInSubscriptionOrderUntilUnsubscribed) {
    std::vector<int> Calls;
    std::optional<TPrefsChangeSubscription> First =
        SubscribePrefsChange([&Calls](const TPrefsChangeMessage&) { Calls.push_back(1); });
    const TPrefsChangeSubscription Second =
        SubscribePrefsChange([&Calls](const TPrefsChangeMessage&) { Calls.push_back(2); });

    BroadcastPrefsChange({});
    EXPECT_EQ(Calls, (std::vector{1, 2}));

    // Destroying the first handle removes only its listener, so the next broadcast appends just 2
    // and Calls becomes {1, 2, 2}.
    First.reset();
    BroadcastPrefsChange({});
    EXPECT_EQ(Calls, (std::vector{1, 2, 2}));
}

TEST(PrefsChangeTest, MovingASubscriptionKeepsOneListener) {
    int Count = 0;
    std::optional<TPrefsChangeSubscription> Moved;
    {
        TPrefsChangeSubscription Original = Counting(Count);
        Moved.emplace(std::move(Original));
    } // the moved-from subscription ends here and must not take the listener along
    BroadcastPrefsChange({});
    EXPECT_EQ(Count, 1);

    int OtherCount = 0;
    *Moved = Counting(OtherCount); // assignment ends the listener it replaces
    BroadcastPrefsChange({});
    EXPECT_EQ(Count, 1);
    EXPECT_EQ(OtherCount, 1);

    Moved.reset();
    BroadcastPrefsChange({});
    EXPECT_EQ(OtherCount, 1);
}

TEST(PrefsChangeTest, ListenersMayChangeTheListDuringABroadcast) {
    int LaterCount = 0;
    int AddedCount = 0;
    std::optional<TPrefsChangeSubscription> Later;
    std::optional<TPrefsChangeSubscription> Added;
    // First is subscribed before Later, so it runs first in each broadcast: it ends Later before
    // Later's turn and adds a new listener only on the first broadcast.
    const TPrefsChangeSubscription First = SubscribePrefsChange([&](const TPrefsChangeMessage&) {
        Later.reset();
        if (!Added) {
            Added.emplace(Counting(AddedCount));
        }
    });
    Later.emplace(Counting(LaterCount));

    // The added listener is not called in the broadcast that added it, only in the next one, where
    // AddedCount becomes 1.
    BroadcastPrefsChange({});
    EXPECT_EQ(LaterCount, 0) << "a listener ended earlier in the same broadcast was called";
    EXPECT_EQ(AddedCount, 0);

    BroadcastPrefsChange({});
    EXPECT_EQ(AddedCount, 1);
}

TEST(PrefsChangeTest, EmptyListenerIsNotSubscribed) {
    // Passes only if subscribing an empty listener and broadcasting neither throws nor crashes.
    const TPrefsChangeSubscription Subscription = SubscribePrefsChange({});
    BroadcastPrefsChange({});
    SUCCEED();
}

TEST(PrefsChangeTest, SubscribingFromAnotherThreadWhileBroadcasting) {
    int Count = 0;
    const TPrefsChangeSubscription Steady = Counting(Count);
    std::atomic<int> OtherThreadCalls = 0;
    std::atomic<bool> Stop = false;
    std::thread Other([&] {
        while (!Stop) {
            const TPrefsChangeSubscription Brief = SubscribePrefsChange(
                [&OtherThreadCalls](const TPrefsChangeMessage&) { ++OtherThreadCalls; });
        }
    });
    // While the other thread keeps adding and removing a brief listener, each of the 2000
    // broadcasts must still call Steady exactly once.
    for (int I = 0; I < 2000; ++I) {
        BroadcastPrefsChange({});
    }
    Stop = true;
    Other.join();
    EXPECT_EQ(Count, 2000);
}

} // namespace
