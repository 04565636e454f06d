/*
 * Tests Event and waitForAny. In these tests the first Event constructor argument selects manual
 * reset and the second, unset by default, gives the initial state. An auto-reset event is consumed
 * by the wait that sees it, while a manual-reset one stays set until reset. waitForAny returns the
 * lowest signalled index and consumes only that event. It returns nullopt on time-out or for an
 * empty list, and std::nullopt as the time-out waits with no limit.
 */
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "hx/platform/sync.h"

namespace hx::platform {
namespace {

constexpr Millis shortWait{20};
constexpr Millis longWait{5000};

TEST(EventTest, AutoResetIsConsumedByOneWaitManualResetStaysSet) {
    // Auto-reset and already set, so a zero wait succeeds and consumes the event.
    Event autoReset(false, true);
    EXPECT_TRUE(autoReset.wait(Millis{0}));
    EXPECT_FALSE(autoReset.isSet());
    EXPECT_FALSE(autoReset.wait(shortWait));

    // Manual reset and already set: repeated waits keep succeeding until reset.
    Event manual(true, true);
    EXPECT_TRUE(manual.wait(Millis{0}));
    EXPECT_TRUE(manual.wait(Millis{0}));
    manual.reset();
    EXPECT_FALSE(manual.wait(shortWait));
}

TEST(EventTest, SetFromAnotherThreadWakesAnUnlimitedWait) {
    Event event(false);
    std::thread setter([&] { event.set(); });
    EXPECT_TRUE(event.wait(std::nullopt));
    setter.join();
    EXPECT_FALSE(event.isSet());
}

TEST(EventTest, AutoResetReleasesExactlyOneOfTwoWaiters) {
    Event event(false);
    std::atomic<int> woken{0};
    auto waiter = [&] {
        // The 300 ms bound ends the losing thread's wait. Whether set comes before or after the
        // waits begin, only one of them may succeed.
        if (event.wait(Millis{300})) {
            ++woken;
        }
    };
    std::thread a(waiter), b(waiter);
    event.set();
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 1);
}

TEST(WaitForAnyTest, LowestSignalledIndexWinsAndOnlyItIsConsumed) {
    Event first(false), second(false, true), third(false, true);
    std::array<Event*, 3> events{&first, &second, &third};
    // first is unset, so second wins over third, and only second is cleared.
    EXPECT_EQ(waitForAny(events, Millis{0}), 1u);
    EXPECT_FALSE(second.isSet());
    EXPECT_TRUE(third.isSet());
    EXPECT_EQ(waitForAny(events, Millis{0}), 2u);
    EXPECT_EQ(waitForAny(events, shortWait), std::nullopt);
}

TEST(WaitForAnyTest, ManualResetEventIsReportedButNotConsumed) {
    Event manual(true, true);
    std::array<Event*, 1> events{&manual};
    EXPECT_EQ(waitForAny(events, Millis{0}), 0u);
    EXPECT_TRUE(manual.isSet());
}

TEST(WaitForAnyTest, WakesOnSetFromAnotherThreadAndUnregistersAfterwards) {
    Event idle(false), busy(false);
    std::array<Event*, 2> events{&idle, &busy};
    for (int round = 0; round < 50; ++round) {
        std::thread setter([&] { busy.set(); });
        // Fifty rounds give the race between set and the start of the wait many chances to go
        // wrong.
        EXPECT_EQ(waitForAny(events, longWait), 1u) << "round " << round;
        setter.join();
    }
    // The waits ended: setting the events now must not touch a waiter that no longer exists
    // (the sanitizers would see that).
    idle.set();
    busy.set();
    // Both are set and idle has the lower index, so index 0 is reported.
    EXPECT_EQ(waitForAny(events, std::nullopt), 0u);
}

TEST(WaitForAnyTest, AnEventListedTwiceIsFine) {
    Event event(false);
    std::array<Event*, 2> events{&event, &event};
    std::thread setter([&] { event.set(); });
    EXPECT_EQ(waitForAny(events, longWait), 0u);
    setter.join();
    // The single set was consumed once even though the event is listed twice, so nothing is left
    // to report.
    EXPECT_EQ(waitForAny(events, Millis{0}), std::nullopt);
}

TEST(WaitForAnyTest, EmptyListReturnsInsteadOfHanging) {
    EXPECT_EQ(waitForAny({}, std::nullopt), std::nullopt);
}

} // namespace
} // namespace hx::platform
