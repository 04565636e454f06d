/*
 * Checks starting child and detached processes: exit codes, polling with timeouts, kills, a
 * missing program, and that a child keeps no lock of the parent alive. The helper program plays
 * the child, and a per-test runtime folder keeps the named objects apart. Where the test must know
 * the child is running, it creates a "ready" event before the start and waits for it.
 */
#include <gtest/gtest.h>

#include "hx/platform/named.h"
#include "hx/platform/process.h"
#include "hx/platform/system.h"
#include "test_folder.h"

namespace hx::platform {
namespace {

constexpr Millis longWait{10'000};
const std::filesystem::path helper = std::filesystem::path(HX_BIN_DIR) / "platform_test_helper";

class ProcessTest : public ::testing::Test {
protected:
    test::TestFolder folder;
    test::ScopedEnv runtime{"HX_RUNTIME_DIR", (folder.path() / "run").string()};
};

TEST_F(ProcessTest, ChildExitCodeTimeoutAndKill) {
    // The helper returns 64 for an unknown mode.
    auto quick = startChildProcess(helper, {"bad-mode", "x"});
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->wait(longWait), 64);

    auto ready = createNamedEvent("ready");
    ASSERT_TRUE(ready);
    auto holder = startChildProcess(helper, {"hold-mutex", "M", "ready"});
    ASSERT_TRUE(holder);
    Event stop(false);
    NamedEvent* events[] = {ready.get()};
    ASSERT_EQ(waitForNamedOrLocal(events, stop, longWait), 0u);
    // A 20 ms wait on a running child returns nullopt instead of an exit code.
    EXPECT_EQ(holder->wait(Millis{20}), std::nullopt);
    holder->kill();
    // A killed child reports 128 plus the signal number, here 9 for SIGKILL.
    EXPECT_EQ(holder->wait(longWait), 128 + 9);
}

TEST_F(ProcessTest, MissingProgramIsReportedNotStarted) {
    // A missing program yields null or false rather than a started process.
    EXPECT_EQ(startChildProcess(folder.path() / "no-such-program", {}), nullptr);
    EXPECT_FALSE(startDetachedProcess(folder.path() / "no-such-program", {}));
}

TEST_F(ProcessTest, DetachedProcessRuns) {
    auto done = createNamedEvent("detached-ran");
    ASSERT_TRUE(done);
    // A detached start returns no handle, so the only sign that the helper ran is its signal on
    // the named event.
    ASSERT_TRUE(startDetachedProcess(helper, {"signal", "detached-ran"}));
    Event stop(false);
    NamedEvent* events[] = {done.get()};
    EXPECT_EQ(waitForNamedOrLocal(events, stop, longWait), 0u);
}

TEST_F(ProcessTest, ChildDoesNotInheritOurLocks) {
    // A started program must not keep a lock of ours alive through an inherited descriptor.
    auto claim = claimProcessFlag("Inherited");
    ASSERT_TRUE(claim);
    auto ready = createNamedEvent("ready");
    ASSERT_TRUE(ready);
    // Nothing ever signals "never", so the child stays alive through the flag check below.
    auto child = startChildProcess(helper, {"wait-event", "never", "ready"});
    ASSERT_TRUE(child);
    Event stop(false);
    NamedEvent* events[] = {ready.get()};
    ASSERT_EQ(waitForNamedOrLocal(events, stop, longWait), 0u);
    claim.reset();
    // The flag must read as released while the child that started under the claim is still
    // running.
    EXPECT_FALSE(isProcessFlagClaimed("Inherited"));
}

} // namespace
} // namespace hx::platform
