// The router server program on its own: registration switches, Start and Stop over the control
// socket, and its end once the last client is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "device_world.h"
#include "hx/platform/named.h"
#include "hx/platform/process.h"
#include "hx/platform/socket.h"
#include "hx/routerserver/control.h"

namespace hx::routerserver {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kServer = std::filesystem::path(HX_BIN_DIR) / "HX_RouterServer";

std::filesystem::path controlSocket() {
    return platform::runtimeDirectory() / kControlSocketName;
}

std::unique_ptr<platform::StreamSocket> connectWithin(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (auto s = platform::connectLocal(controlSocket(), 200ms))
            return s;
        std::this_thread::sleep_for(20ms);
    }
    return nullptr;
}

std::string command(platform::StreamSocket& socket, const std::string& line) {
    const std::string out = line + "\n";
    EXPECT_EQ(socket.sendAll(std::as_bytes(std::span(out.data(), out.size())), 1000ms).status,
              platform::IoStatus::Ok);
    std::string answer;
    for (;;) {
        std::byte c{};
        if (socket.recvSome({&c, 1}, 25000ms).status != platform::IoStatus::Ok)
            return answer + "<closed>";
        if (static_cast<char>(c) == '\n')
            return answer;
        answer.push_back(static_cast<char>(c));
    }
}

TEST(RouterServer, RegistrationSwitchesNeitherWaitForTheEngineMutexNorLoadTheEngine) {
    test::DeviceWorld world("");
    // Held by the test: a process that tried to take it would wait and not end.
    auto held = platform::acquireNamedMutex(kEngineMutexName);
    ASSERT_NE(held, nullptr);
    for (const char* sw : {"/RegServer", "-UnregServer", "RegServerPerUser", "/unregserverperuser"}) {
        SCOPED_TRACE(sw);
        auto child = platform::startChildProcess(kServer, {sw});
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->wait(5000ms), std::optional<int>(0));
    }
    // Nothing listens on the engine's port: no engine was loaded.
    EXPECT_EQ(platform::connectLoopback(world.routerPort(), 200ms), nullptr);
}

TEST(RouterServer, StartAnswersEveryClientAndTheServerEndsAfterTheLast) {
    test::DeviceWorld world("");
    auto server = platform::startChildProcess(kServer, {});
    ASSERT_NE(server, nullptr);
    auto first = connectWithin(5000ms);
    ASSERT_NE(first, nullptr);
    auto second = connectWithin(1000ms);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(command(*first, "Start"), "OK");
    EXPECT_EQ(command(*second, "Start"), "OK");
    EXPECT_EQ(command(*first, "Stop"), "OK");
    EXPECT_EQ(command(*first, "Launch"), "ERROR");
    // Stop leaves the engine running: its router link still answers.
    EXPECT_NE(platform::connectLoopback(world.routerPort(), 1000ms), nullptr);
    first.reset();
    EXPECT_FALSE(server->wait(500ms).has_value()); // one client left
    second.reset();
    EXPECT_EQ(server->wait(10000ms), std::optional<int>(0));
    // The engine went with it, and so did the mutex.
    EXPECT_EQ(platform::connectLoopback(world.routerPort(), 200ms), nullptr);
    EXPECT_NE(platform::acquireNamedMutex(kEngineMutexName, 1000ms), nullptr);
}

TEST(RouterServer, ASecondServerWaitsForTheFirstToEnd) {
    test::DeviceWorld world("");
    auto first = platform::startChildProcess(kServer, {"--keep-running"});
    ASSERT_NE(first, nullptr);
    auto client = connectWithin(5000ms);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(command(*client, "Start"), "OK");
    auto second = platform::startChildProcess(kServer, {});
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->wait(500ms).has_value()); // waiting for the engine mutex
    auto quitter = platform::startChildProcess(kServer, {"--quit"});
    ASSERT_NE(quitter, nullptr);
    EXPECT_EQ(quitter->wait(5000ms), std::optional<int>(0));
    EXPECT_EQ(first->wait(10000ms), std::optional<int>(0));
    // The second one then owns the engine, sees no client and ends on its own.
    EXPECT_EQ(second->wait(15000ms), std::optional<int>(0));
}

TEST(RouterServer, OverlongCommandLineIsRefused) {
    test::DeviceWorld world("");
    auto server = platform::startChildProcess(kServer, {});
    ASSERT_NE(server, nullptr);
    auto client = connectWithin(5000ms);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(command(*client, std::string(500, 'S')).substr(0, 5), "ERROR");
    client.reset();
    EXPECT_EQ(server->wait(10000ms), std::optional<int>(0));
}

} // namespace
} // namespace hx::routerserver
