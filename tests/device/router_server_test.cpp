// The router server program on its own: registration switches, Start and Stop over the control
// socket, and its end once the last client is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "device_world.h"
#include "hx/passthru/device/router_server_client.h"
#include "hx/passthru/last_error.h"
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

std::string readLine(platform::StreamSocket& socket, std::chrono::milliseconds wait) {
    std::string answer;
    for (;;) {
        std::byte c{};
        if (socket.recvSome({&c, 1}, wait).status != platform::IoStatus::Ok)
            return answer + "<closed>";
        if (static_cast<char>(c) == '\n')
            return answer;
        answer.push_back(static_cast<char>(c));
    }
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

// Stands where the router server's control socket belongs and answers Start its own way.
class FakeServer {
public:
    enum class Reply { Refuse, Close };
    // once: takes one Start, gives the socket path up, then replies; else replies to every Start.
    FakeServer(Reply reply, bool once) : listener_(platform::listenLocal(controlSocket())) {
        platform::StreamListener* listener = listener_.get();
        thread_ = std::thread([this, listener, reply, once] {
            while (auto socket = listener ? listener->accept(30000ms) : nullptr) {
                const auto line = readLine(*socket, 5000ms);
                if (line == "Start")
                    ++starts;
                if (once) {
                    // Nothing listens here any more: the library must start a server of its own.
                    std::lock_guard lock(mutex_);
                    listener_.reset();
                }
                if (reply == Reply::Refuse)
                    socket->sendAll(std::as_bytes(std::span("ERROR busy\n", 11)), 1000ms);
                if (once) {
                    // Stays alive until the test is done: the library forks to start a server of its
                    // own, and a finished thread nobody joined yet counts as leaked in the child of a
                    // sanitized process.
                    socket.reset();
                    std::unique_lock lock(mutex_);
                    stopped_.wait(lock, [this] { return stopping_; });
                    return;
                }
            }
        });
    }
    ~FakeServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            if (listener_)
                listener_->shutdown();
        }
        stopped_.notify_all();
        thread_.join();
    }
    std::atomic<int> starts{0};

private:
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::unique_ptr<platform::StreamListener> listener_;
    std::thread thread_;
};

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(RouterServer, StaysForItsFirstClientEvenWithoutGraceAndAnswersNobodyOnceItDecidedToEnd) {
    test::DeviceWorld world("");
    ::setenv("HX_ROUTERSERVER_IDLE_MS", "0", 1);
    auto server = platform::startChildProcess(kServer, {});
    ASSERT_NE(server, nullptr);
    // A slow client: it comes a while after the server is listening, and is served all the same.
    const auto until = std::chrono::steady_clock::now() + 5000ms;
    while (!std::filesystem::exists(controlSocket()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(300ms);
    auto client = platform::connectLocal(controlSocket(), 1000ms);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(command(*client, "Start"), "OK");
    EXPECT_FALSE(server->wait(200ms).has_value()); // its client is still there
    client.reset();
    // No grace: it ends now, and whoever connects meanwhile gets no "OK" from a server on its way out.
    std::optional<int> exit;
    while (!(exit = server->wait(5ms))) {
        if (auto late = platform::connectLocal(controlSocket(), 100ms)) {
            EXPECT_EQ(command(*late, "Start"), "<closed>");
        }
    }
    EXPECT_EQ(exit, std::optional<int>(0));
}

TEST(RouterServer, TheLibraryStartsTheServerAgainWhenTheAnswerIsNotOk) {
    for (const auto reply : {FakeServer::Reply::Refuse, FakeServer::Reply::Close}) {
        SCOPED_TRACE(reply == FakeServer::Reply::Refuse ? "refused" : "closed unanswered");
        test::DeviceWorld world("");
        FakeServer fake(reply, true);
        auto& client = passthru::RouterServerClient::instance();
        ASSERT_TRUE(client.start({})) << client.problem();
        EXPECT_EQ(fake.starts.load(), 1);
        EXPECT_TRUE(client.isStarted());
        // The answer came from a real server: its engine listens.
        EXPECT_NE(platform::connectLoopback(world.routerPort(), 1000ms), nullptr);
    }
}

TEST(RouterServer, AStartThatNeverGetsOkFailsWithErrorInitialize) {
    test::DeviceWorld world("");
    FakeServer fake(FakeServer::Reply::Refuse, false);
    const auto record = test::DeviceWorld::openRecord();
    EXPECT_EQ(world.device().vOpenDevice(&record), ERR_FAILED);
    EXPECT_EQ(passthru::lastErrorText(), "ERROR Initialize");
    EXPECT_EQ(fake.starts.load(), passthru::RouterServerClient::kMaxAttempts);
    EXPECT_NE(passthru::RouterServerClient::instance().problem().find("ERROR busy"), std::string::npos);
    EXPECT_FALSE(passthru::RouterServerClient::instance().isStarted());
}

TEST(RouterServer, AnEngineThatCannotListenMakesAFailedStartAndTheLogSaysWhy) {
    test::DeviceWorld world("");
    // Another session's engine, say, has the port.
    auto taken = platform::listenLoopback(world.routerPort());
    ASSERT_NE(taken, nullptr);
    auto& client = passthru::RouterServerClient::instance();
    EXPECT_FALSE(client.start({}));
    EXPECT_NE(client.problem().find("engine not listening on its router-link port"), std::string::npos)
        << client.problem();
    const auto log = fileText(platform::runtimeDirectory() / kLogFileName);
    EXPECT_NE(log.find("cannot listen on 127.0.0.1:" + std::to_string(world.routerPort())), std::string::npos)
        << log;
    // The refusing servers end on their own, leaving the engine mutex free.
    EXPECT_NE(platform::acquireNamedMutex(kEngineMutexName, 10000ms), nullptr);
}

TEST(RouterServer, AnUnusableRuntimeFolderEndsTheServerAtOnceAndTheLibrarySaysWhy) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<fs::path(const fs::path&)> make; // the runtime folder, made unusable
        const char* reason;
    };
    const Case cases[] = {
        {"writable by others",
         [](const fs::path& root) {
             fs::create_directories(root / "open");
             fs::permissions(root / "open", fs::perms::all);
             return root / "open";
         },
         "can be written by other users"},
        {"a file",
         [](const fs::path& root) {
             std::ofstream(root / "file") << "x";
             return root / "file";
         },
         "is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::DeviceWorld world("");
        const auto folder = c.make(world.root());
        ::setenv("HX_RUNTIME_DIR", folder.c_str(), 1);
        auto server = platform::startChildProcess(kServer, {});
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(server->wait(5000ms), std::optional<int>(kExitMutexUnusable));
        auto& client = passthru::RouterServerClient::instance();
        EXPECT_FALSE(client.start({}));
        EXPECT_NE(client.problem().find(c.reason), std::string::npos) << client.problem();
        EXPECT_NE(client.problem().find(folder.string()), std::string::npos) << client.problem();
        // The device reports the failed start, not a device in use.
        const auto record = test::DeviceWorld::openRecord();
        EXPECT_EQ(world.device().vOpenDevice(&record), ERR_FAILED);
        EXPECT_EQ(passthru::lastErrorText(), "ERROR Initialize");
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    }
}

TEST(RouterServer, AMutexThatCannotBeTakenEndsTheServerAtOnce) {
    test::DeviceWorld world("");
    // The folder is fine, but where the mutex's lock file belongs there is a folder.
    std::filesystem::create_directories(platform::runtimeDirectory() / "mutex.DUZMutex");
    const auto attempt = platform::tryAcquireNamedMutex(kEngineMutexName, 1000ms);
    EXPECT_EQ(attempt.failure, platform::NamedLockFailure::Unusable);
    EXPECT_NE(attempt.reason.find("mutex.DUZMutex"), std::string::npos) << attempt.reason;
    auto server = platform::startChildProcess(kServer, {});
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->wait(5000ms), std::optional<int>(kExitMutexUnusable));
    EXPECT_NE(fileText(platform::runtimeDirectory() / kLogFileName).find(attempt.reason), std::string::npos);
}

TEST(RouterServer, AServerWaitingForTheEngineMutexGivesUpInBoundedTime) {
    test::DeviceWorld world("");
    ::setenv("HX_ROUTERSERVER_MUTEX_MS", "300", 1);
    auto held = platform::acquireNamedMutex(kEngineMutexName);
    ASSERT_NE(held, nullptr);
    auto server = platform::startChildProcess(kServer, {});
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->wait(10000ms), std::optional<int>(kExitMutexHeld));
    ::unsetenv("HX_ROUTERSERVER_MUTEX_MS");
}

TEST(RouterServer, WithItsControlSocketDeletedNoNewServerWaitsForEver) {
    test::DeviceWorld world("");
    ::setenv("HX_ROUTERSERVER_MUTEX_MS", "300", 1);
    auto first = platform::startChildProcess(kServer, {"--keep-running"});
    ASSERT_NE(first, nullptr);
    auto holder = connectWithin(5000ms);
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(command(*holder, "Start"), "OK");
    std::filesystem::remove(controlSocket());
    // The library cannot reach the running server; the one it starts cannot have the engine.
    EXPECT_FALSE(passthru::RouterServerClient::instance().start({}));
    EXPECT_EQ(command(*holder, "Quit"), "OK");
    EXPECT_EQ(first->wait(10000ms), std::optional<int>(0));
    // Had the server the library started waited on, it would now take the engine mutex and load the
    // engine, whose port would listen within moments. Watch for that a while.
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_EQ(platform::connectLoopback(world.routerPort(), 50ms), nullptr);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(platform::acquireNamedMutex(kEngineMutexName), nullptr);
    ::unsetenv("HX_ROUTERSERVER_MUTEX_MS");
}

TEST(RouterServer, ARuntimeFolderTooLongForALocalSocketIsReportedAtOnce) {
    test::DeviceWorld world("");
    const auto folder = world.root() / std::string(120, 'r');
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    ::setenv("HX_RUNTIME_DIR", folder.c_str(), 1);
    auto& client = passthru::RouterServerClient::instance();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.start({}));
    // Not after waiting for a server that can never listen.
    EXPECT_LT(std::chrono::steady_clock::now() - start, passthru::RouterServerClient::kLaunchWindow);
    EXPECT_NE(client.problem().find("too long"), std::string::npos) << client.problem();
    // The server, started by hand there, says the same and ends.
    auto server = platform::startChildProcess(kServer, {});
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->wait(5000ms), std::optional<int>(kExitNoControlSocket));
    EXPECT_NE(fileText(folder / kLogFileName).find("too long for a local socket"), std::string::npos);
}

} // namespace
} // namespace hx::routerserver
