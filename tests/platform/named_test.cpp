/*
 * Runs the named events, named mutexes and process flags against a helper program that plays the
 * other process. Each test gets a fresh folder with HX_RUNTIME_DIR pointing at a "run" folder
 * inside it, so no two tests share a named object. Every wait goes through waitForNamedOrLocal. It
 * returns the index of the event it consumed, gives the local stop event the index after the last
 * named one, and returns nullopt on timeout. Handshakes use a "ready" event that the test creates
 * before it starts the helper.
 */
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "hx/platform/named.h"
#include "hx/platform/process.h"
#include "test_folder.h"

namespace hx::platform {
namespace {

// Upper bound for waits that should succeed, so a broken helper fails the test instead of hanging
// it.
constexpr Millis longWait{10'000};
const std::filesystem::path helper = std::filesystem::path(HX_BIN_DIR) / "platform_test_helper";

class NamedTest : public ::testing::Test {
protected:
    // Must stay above runtime: members are built in declaration order, and runtime's initializer
    // reads folder.path().
    test::TestFolder folder;
    test::ScopedEnv runtime{"HX_RUNTIME_DIR", (folder.path() / "run").string()};
    // Starts unset; it takes the slot after the named events in every wait, so it reports as index
    // 1 in waitFor.
    Event stop{false};

    // Returns 0 when the named event was consumed, 1 for the local stop event, and nullopt on
    // timeout; a nullopt timeout waits without limit.
    std::optional<size_t> waitFor(NamedEvent& event, std::optional<Millis> timeout) {
        NamedEvent* events[] = {&event};
        return waitForNamedOrLocal(events, stop, timeout);
    }

    // Starts the helper in a mode that signals `ready` once it holds what it was asked to hold.
    std::unique_ptr<ChildProcess> startHolder(const char* mode, const char* name) {
        // Created before the helper starts so that the helper's signal finds a holder; a signal
        // with no holder fails, and the helper then exits with 3.
        auto ready = createNamedEvent("ready");
        if (!ready) {
            return nullptr;
        }
        auto child = startChildProcess(helper, {mode, name, "ready"});
        // A child that failed to start is passed back as null. A timeout (nullopt) and the stop
        // event (1) both count as not ready.
        if (child && waitFor(*ready, longWait) != 0u) {
            // wait(Millis{0}) only polls, so -999 means the helper is still running.
            ADD_FAILURE() << "helper did not get ready; exit " << child->wait(Millis{0}).value_or(-999);
            return nullptr;
        }
        return child;
    }
};

TEST_F(NamedTest, SignalFromAnotherProcessWakesTheWaiter) {
    auto event = createNamedEvent("DataLoggingStartEventKTA-Zelmo");
    ASSERT_TRUE(event);
    // The wait starts while the helper is still starting up; had it signalled first, the signal
    // would be pending and the wait would take it all the same.
    auto child = startChildProcess(helper, {"signal", "DataLoggingStartEventKTA-Zelmo"});
    ASSERT_TRUE(child);
    EXPECT_EQ(waitFor(*event, longWait), 0u);
    EXPECT_EQ(child->wait(longWait), 0);
}

TEST_F(NamedTest, PendingSignalIsKeptUntilConsumedAndCountsOnce) {
    auto event = createNamedEvent("Pending");
    ASSERT_TRUE(event);
    auto child = startChildProcess(helper, {"signal", "Pending"});
    ASSERT_TRUE(child);
    // Waiting for the helper to exit makes its signal pending before the second signal is sent.
    ASSERT_EQ(child->wait(longWait), 0);
    EXPECT_TRUE(signalNamedEvent("Pending"));
    // Two signals before anyone waited: auto reset wakes one wait, not two.
    EXPECT_EQ(waitFor(*event, Millis{0}), 0u);
    EXPECT_EQ(waitFor(*event, Millis{20}), std::nullopt);

    // set followed by reset leaves nothing pending, so the next wait times out.
    event->set();
    event->reset();
    EXPECT_EQ(waitFor(*event, Millis{20}), std::nullopt);
}

TEST_F(NamedTest, AnotherProcessWaitingIsWokenBySignalByName) {
    auto ready = createNamedEvent("ready");
    ASSERT_TRUE(ready);
    // The test signals ToChild only after ready, because until the helper has created it no
    // process holds the name and signalNamedEvent would fail.
    auto child = startChildProcess(helper, {"wait-event", "ToChild", "ready"});
    ASSERT_TRUE(child);
    ASSERT_EQ(waitFor(*ready, longWait), 0u);
    EXPECT_TRUE(signalNamedEvent("ToChild"));
    EXPECT_EQ(child->wait(longWait), 0);
}

TEST_F(NamedTest, LocalStopEndsTheWaitAndIsConsumed) {
    auto event = createNamedEvent("Idle");
    ASSERT_TRUE(event);
    std::thread stopper([&] { stop.set(); });
    EXPECT_EQ(waitFor(*event, std::nullopt), 1u);
    stopper.join();
    // The wait that returned index 1 also reset the stop event.
    EXPECT_FALSE(stop.isSet());
}

TEST_F(NamedTest, LowestSignalledIndexIsConsumedFirst) {
    auto close = createNamedEvent("Close");
    auto start = createNamedEvent("Start");
    ASSERT_TRUE(close && start);
    std::array<NamedEvent*, 2> events{close.get(), start.get()};
    // Set in reverse index order, so the results show that index, not signal order, decides. Each
    // zero-timeout call consumes one event, and the fourth call finds none.
    start->set();
    close->set();
    stop.set();
    EXPECT_EQ(waitForNamedOrLocal(events, stop, Millis{0}), 0u);
    EXPECT_EQ(waitForNamedOrLocal(events, stop, Millis{0}), 1u);
    EXPECT_EQ(waitForNamedOrLocal(events, stop, Millis{0}), 2u);
    EXPECT_EQ(waitForNamedOrLocal(events, stop, Millis{20}), std::nullopt);
}

TEST_F(NamedTest, SignalFailsWhenNoProcessHoldsTheEvent) {
    EXPECT_FALSE(signalNamedEvent("NeverCreated"));
    auto event = createNamedEvent("Gone");
    ASSERT_TRUE(event);
    EXPECT_TRUE(signalNamedEvent("Gone"));
    // Destroying the only holder makes the name unreachable again.
    event.reset();
    EXPECT_FALSE(signalNamedEvent("Gone"));
}

TEST_F(NamedTest, NamesAreEncodedInsideTheRuntimeFolderWithoutCollisions) {
    // The two names differ only in '.' against '_' and both start with "../", so they test that
    // the encoding keeps them distinct and inside the runtime folder.
    auto dotted = createNamedEvent("../a.b");
    auto underscored = createNamedEvent("../a_b");
    ASSERT_TRUE(dotted && underscored);
    EXPECT_TRUE(signalNamedEvent("../a.b"));
    EXPECT_EQ(waitFor(*underscored, Millis{20}), std::nullopt);
    EXPECT_EQ(waitFor(*dotted, Millis{0}), 0u);
#if !defined(_WIN32)
    // Linux keeps the objects as files; Windows keeps them in the kernel.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        EXPECT_EQ(entry.path().filename(), "run") << "object created outside the runtime folder";
    }
    // The runtime folder must be owner-only (rwx for the owner, nothing for others).
    EXPECT_EQ(std::filesystem::status(runtimeDirectory()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
#endif
}

TEST_F(NamedTest, NamedMutexIsExclusiveAndReleasedWhenItsHolderDies) {
    {
        auto mine = acquireNamedMutex("DUZMutex");
        ASSERT_TRUE(mine);
        // A second acquire from the same process fails too; the mutex does not nest.
        EXPECT_EQ(acquireNamedMutex("DUZMutex"), nullptr);
        auto other = startChildProcess(helper, {"acquire-mutex", "DUZMutex"});
        ASSERT_TRUE(other);
        // Helper exit code 1 means it could not take the mutex.
        EXPECT_EQ(other->wait(longWait), 1);
    }
    auto holder = startHolder("hold-mutex", "DUZMutex");
    ASSERT_TRUE(holder);
    // With a holder alive, a 30 ms timed acquire gives up; after the kill, the longWait acquire
    // succeeds.
    EXPECT_EQ(acquireNamedMutex("DUZMutex", Millis{30}), nullptr);
    holder->kill();
    EXPECT_TRUE(acquireNamedMutex("DUZMutex", longWait));
}

TEST_F(NamedTest, ProcessFlagIsHeldByOneClaimAtATime) {
    EXPECT_FALSE(isProcessFlagClaimed("DeviceOpen"));
    auto claim = claimProcessFlag("DeviceOpen");
    ASSERT_TRUE(claim);
    EXPECT_TRUE(isProcessFlagClaimed("DeviceOpen"));
    EXPECT_EQ(claimProcessFlag("DeviceOpen"), nullptr) << "a second claim in the same process must fail";
    auto other = startChildProcess(helper, {"claim-flag", "DeviceOpen"});
    ASSERT_TRUE(other);
    EXPECT_EQ(other->wait(longWait), 1);

    claim.reset();
    EXPECT_FALSE(isProcessFlagClaimed("DeviceOpen"));
    auto again = startChildProcess(helper, {"claim-flag", "DeviceOpen"});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->wait(longWait), 0);
}

TEST_F(NamedTest, ProcessFlagIsReleasedWhenItsHolderDies) {
    auto holder = startHolder("hold-flag", "DeviceOpen");
    ASSERT_TRUE(holder);
    EXPECT_TRUE(isProcessFlagClaimed("DeviceOpen"));
    EXPECT_EQ(claimProcessFlag("DeviceOpen"), nullptr);
    holder->kill();
    // Reaping the killed helper first means the release is checked only after the process is
    // surely gone.
    ASSERT_TRUE(holder->wait(longWait).has_value());
    EXPECT_FALSE(isProcessFlagClaimed("DeviceOpen"));
    EXPECT_TRUE(claimProcessFlag("DeviceOpen"));
}

} // namespace
} // namespace hx::platform
