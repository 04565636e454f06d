#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "hx/platform/socket.h"
#include "test_folder.h"

namespace hx::platform {
namespace {

constexpr Millis longWait{10'000};

std::vector<std::byte> pattern(size_t size, unsigned seed) {
    std::vector<std::byte> data(size);
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<std::byte>((i * 31 + seed) & 0xff);
    }
    return data;
}

struct Pair {
    std::unique_ptr<StreamListener> listener;
    std::unique_ptr<StreamSocket> client;
    std::unique_ptr<StreamSocket> server;
};

Pair loopbackPair() {
    Pair pair;
    pair.listener = listenLoopback(0);
    if (!pair.listener) {
        return pair;
    }
    pair.client = connectLoopback(pair.listener->port(), longWait);
    pair.server = pair.listener->accept(longWait);
    return pair;
}

#if !defined(_WIN32)
// The local address of the listening TCP socket on `port`, as the kernel lists it.
std::optional<std::string> listeningAddressOf(uint16_t port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    char portHex[8];
    std::snprintf(portHex, sizeof portHex, "%04X", port);
    while (std::getline(in, line)) {
        // "  sl  local_address rem_address   st ..." with addresses as HEXIP:HEXPORT; 0A is LISTEN.
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() == 13 && local.substr(9) == portHex) {
            return local.substr(0, 8);
        }
    }
    return std::nullopt;
}
#endif

TEST(SocketTest, PortZeroPicksAFreePortBoundToLoopbackOnly) {
    auto listener = listenLoopback(0);
    ASSERT_TRUE(listener);
    ASSERT_NE(listener->port(), 0);
#if !defined(_WIN32)
    // 127.0.0.1 in the kernel's little-endian hex form; 00000000 would mean every interface.
    EXPECT_EQ(listeningAddressOf(listener->port()), "0100007F");
#endif
    EXPECT_EQ(listenLoopback(listener->port()), nullptr) << "a port in use cannot be bound twice";
}

TEST(SocketTest, SendAllAndRecvExactMoveEveryByte) {
    Pair pair = loopbackPair();
    ASSERT_TRUE(pair.client && pair.server);
    // Larger than the socket buffers, so both sides have to wait for each other.
    const auto sent = pattern(4 << 20, 7);
    std::thread sender([&] {
        const IoResult result = pair.client->sendAll(sent, longWait);
        EXPECT_EQ(result.status, IoStatus::Ok);
        EXPECT_EQ(result.bytes, sent.size());
    });
    std::vector<std::byte> received(sent.size());
    const IoResult result = pair.server->recvExact(received, longWait);
    sender.join();
    EXPECT_EQ(result.status, IoStatus::Ok);
    EXPECT_EQ(result.bytes, sent.size());
    EXPECT_TRUE(received == sent);
}

TEST(SocketTest, RecvReportsTimeoutWithThePartReceivedAndRecvSomeTakesWhatIsThere) {
    Pair pair = loopbackPair();
    ASSERT_TRUE(pair.client && pair.server);
    const auto three = pattern(3, 1);
    ASSERT_EQ(pair.client->sendAll(three, longWait).status, IoStatus::Ok);

    std::array<std::byte, 8> buffer{};
    const IoResult partial = pair.server->recvExact(std::span(buffer).first(5), Millis{50});
    EXPECT_EQ(partial.status, IoStatus::Timeout);
    EXPECT_EQ(partial.bytes, 3u);

    ASSERT_EQ(pair.client->sendAll(three, longWait).status, IoStatus::Ok);
    const IoResult some = pair.server->recvSome(buffer, longWait);
    EXPECT_EQ(some.status, IoStatus::Ok);
    EXPECT_EQ(some.bytes, 3u);
    EXPECT_EQ(pair.server->recvSome(buffer, Millis{20}).status, IoStatus::Timeout);
}

TEST(SocketTest, ShutdownWakesABlockedReaderAndThePeerSeesTheEnd) {
    Pair pair = loopbackPair();
    ASSERT_TRUE(pair.client && pair.server);
    std::thread reader([&] {
        std::array<std::byte, 4> buffer{};
        EXPECT_EQ(pair.server->recvExact(buffer, std::nullopt).status, IoStatus::Closed);
    });
    pair.server->shutdown();
    reader.join();

    std::array<std::byte, 4> buffer{};
    EXPECT_EQ(pair.client->recvExact(buffer, longWait).status, IoStatus::Closed);
    EXPECT_EQ(pair.server->sendAll(pattern(4, 0), longWait).status, IoStatus::Closed);
}

TEST(SocketTest, SendToAClosedPeerFailsWithoutKillingTheProcess) {
    Pair pair = loopbackPair();
    ASSERT_TRUE(pair.client && pair.server);
    pair.server.reset();
    // The first sends may still be buffered; the peer's reset turns a later one into Closed
    // (and would raise SIGPIPE if the socket let it).
    IoResult result{IoStatus::Ok, 0};
    for (int i = 0; i < 100 && result.status == IoStatus::Ok; ++i) {
        result = pair.client->sendAll(pattern(64 * 1024, 0), longWait);
    }
    EXPECT_EQ(result.status, IoStatus::Closed);
}

TEST(SocketTest, SendsFromSeveralThreadsNeverInterleave) {
    Pair pair = loopbackPair();
    ASSERT_TRUE(pair.client && pair.server);
    constexpr int threads = 4;
    constexpr int framesPerThread = 20;
    constexpr size_t frameSize = 100'000;
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
        senders.emplace_back([&, t] {
            const std::vector<std::byte> frame(frameSize, static_cast<std::byte>(t));
            for (int i = 0; i < framesPerThread; ++i) {
                EXPECT_EQ(pair.client->sendAll(frame, longWait).status, IoStatus::Ok);
            }
        });
    }
    std::vector<std::byte> frame(frameSize);
    for (int i = 0; i < threads * framesPerThread; ++i) {
        ASSERT_EQ(pair.server->recvExact(frame, longWait).status, IoStatus::Ok);
        const std::byte tag = frame.front();
        ASSERT_TRUE(std::all_of(frame.begin(), frame.end(), [&](std::byte b) { return b == tag; }))
            << "frame " << i << " mixes bytes of two sends";
    }
    for (auto& sender : senders) {
        sender.join();
    }
}

TEST(SocketTest, AcceptTimesOutAndListenerShutdownWakesABlockedAccept) {
    auto listener = listenLoopback(0);
    ASSERT_TRUE(listener);
    EXPECT_EQ(listener->accept(Millis{20}), nullptr);
    std::thread acceptor([&] { EXPECT_EQ(listener->accept(std::nullopt), nullptr); });
    listener->shutdown();
    acceptor.join();
    EXPECT_EQ(connectLoopback(listener->port(), longWait), nullptr) << "a shut listener must refuse clients";
}

TEST(SocketTest, ConnectToAPortWithoutListenerFails) {
    uint16_t freePort = 0;
    {
        auto listener = listenLoopback(0);
        ASSERT_TRUE(listener);
        freePort = listener->port();
    }
    EXPECT_EQ(connectLoopback(freePort, longWait), nullptr);
}

TEST(LocalSocketTest, ConnectsReplacesAStaleFileAndRefusesALiveOne) {
    test::TestFolder folder;
    const auto path = folder.path() / "control.sock";
    std::ofstream(path) << "stale";
    auto listener = listenLocal(path);
    ASSERT_TRUE(listener);
#if !defined(_WIN32)
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
    EXPECT_EQ(listenLocal(path), nullptr) << "a live listener must not be replaced";

    auto client = connectLocal(path, longWait);
    auto server = listener->accept(longWait);
    ASSERT_TRUE(client && server);
    const auto hello = pattern(5, 3);
    ASSERT_EQ(client->sendAll(hello, longWait).status, IoStatus::Ok);
    std::vector<std::byte> received(5);
    EXPECT_EQ(server->recvExact(received, longWait).status, IoStatus::Ok);
    EXPECT_TRUE(received == hello);

    listener->shutdown();
    EXPECT_EQ(connectLocal(path, longWait), nullptr) << "a shut listener must refuse clients";
    listener.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(connectLocal(path, longWait), nullptr);
}

TEST(LocalSocketTest, PathTooLongIsRefused) {
#if defined(_WIN32)
    GTEST_SKIP() << "the limit is that of a Linux socket address; a Windows local listener is a file";
#endif
    EXPECT_EQ(listenLocal(std::filesystem::path("/tmp") / std::string(200, 'x')), nullptr);
}

} // namespace
} // namespace hx::platform
