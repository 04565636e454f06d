#pragma once
// A scripted stand-in for the engine's side of a VNI link: listens on a free loopback port, reads
// every frame the driver sends, and lets the test decide what to answer (or send unasked).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hx/platform/socket.h"
#include "hx/wire/bytes.h"
#include "hx/wire/vni.h"

namespace hx::test {

struct ReceivedMessage {
    wire::VniHeader header;
    wire::Bytes data;
};

class ScriptedPeer {
public:
    // Called on the peer's thread for every well-formed message from the driver.
    using Handler = std::function<void(const ReceivedMessage&, ScriptedPeer&)>;

    ScriptedPeer();
    ~ScriptedPeer();

    uint16_t port() const { return listener_->port(); }
    void setHandler(Handler handler);

    // Sends one VNI message from the engine (frame type 0x14).
    void send(uint8_t command, uint8_t sequence, uint8_t source, uint8_t destination,
              wire::ByteView data = {});
    // Sends raw bytes (broken frames).
    void sendRaw(const wire::Bytes& bytes);
    // Ends the connection from the engine's side.
    void disconnect();

    // Messages received so far, and frames that did not check out.
    std::vector<ReceivedMessage> received();
    size_t malformedFrames() const { return malformed_.load(); }
    // Waits until at least n messages arrived (bounded).
    bool waitForMessages(size_t n, std::chrono::milliseconds timeout);

private:
    void run();

    std::unique_ptr<platform::StreamListener> listener_;
    std::unique_ptr<platform::StreamSocket> socket_;
    std::mutex socketMutex_;
    std::condition_variable connected_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> malformed_{0};

    std::mutex mutex_;
    std::condition_variable arrived_;
    Handler handler_;
    std::vector<ReceivedMessage> received_;
};

} // namespace hx::test
