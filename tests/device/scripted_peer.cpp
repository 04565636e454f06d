/*
 * Runs one background thread that accepts a single driver connection on a loopback port, reads VNI
 * frames from it, records each well-formed message and passes it to the test's handler on that
 * same thread. Tests answer through send, which waits for the connection to exist; received and
 * waitForMessages read the shared record under mutex_. The destructor shuts down the listener and
 * socket so a blocked accept or read returns and the thread can be joined.
 */
#include "scripted_peer.h"

#include "hx/wire/frame.h"

namespace hx::test {

ScriptedPeer::ScriptedPeer() : listener_(platform::listenLoopback(0)) {
    thread_ = std::thread([this] { run(); });
}

ScriptedPeer::~ScriptedPeer() {
    stop_.store(true);
    listener_->shutdown();
    {
        std::lock_guard lock(socketMutex_);
        if (socket_)
            socket_->shutdown();
    }
    thread_.join();
}

void ScriptedPeer::setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void ScriptedPeer::sendRaw(const wire::Bytes& bytes) {
    // The driver may not have been accepted yet when a test speaks first.
    std::unique_lock lock(socketMutex_);
    // Waits at most five seconds; if no driver has connected by then, nothing is sent.
    connected_.wait_for(lock, std::chrono::milliseconds{5000}, [&] { return socket_ != nullptr; });
    if (socket_)
        socket_->sendAll(std::as_bytes(std::span(bytes)), std::chrono::milliseconds{2000});
}

void ScriptedPeer::send(uint8_t command, uint8_t sequence, uint8_t source, uint8_t destination,
                        wire::ByteView data) {
    wire::VniHeader header{command, sequence, source, destination, 0};
    sendRaw(*wire::encodeVniFrame(wire::frame::kVniFromEngine, header, data));
}

void ScriptedPeer::disconnect() {
    std::lock_guard lock(socketMutex_);
    if (socket_)
        socket_->shutdown();
}

std::vector<ReceivedMessage> ScriptedPeer::received() {
    std::lock_guard lock(mutex_);
    return received_;
}

bool ScriptedPeer::waitForMessages(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return received_.size() >= n; });
}

void ScriptedPeer::run() {
    auto socket = listener_->accept(std::chrono::milliseconds{10000});
    if (!socket)
        return;
    platform::StreamSocket* s = socket.get();
    {
        std::lock_guard lock(socketMutex_);
        socket_ = std::move(socket);
    }
    connected_.notify_all();
    wire::Bytes frame;
    while (!stop_.load()) {
        // The three header bytes are read with no timeout, so the loop blocks until the driver
        // sends or the socket is shut down; the header then gives the full frame size.
        frame.assign(3, 0);
        auto* raw = reinterpret_cast<std::byte*>(frame.data());
        if (s->recvExact({raw, 3}, std::nullopt).status != platform::IoStatus::Ok)
            return;
        const auto header = wire::parseFrameHeader(frame);
        if (!header) {
            // Without a valid header the frame size is unknown and the stream cannot be
            // resynchronised, so reading ends.
            ++malformed_;
            return;
        }
        frame.resize(header->frameSize());
        raw = reinterpret_cast<std::byte*>(frame.data());
        if (s->recvExact({raw + 3, frame.size() - 3}, std::chrono::milliseconds{2000}).status !=
            platform::IoStatus::Ok)
            return;
        const auto parsed = wire::parseFrame(frame);
        if (parsed.status != wire::ParseStatus::Ok || parsed.frame.type != wire::frame::kVniToEngine) {
            // The whole frame was consumed, so skipping it leaves the next read at the next
            // frame's header.
            ++malformed_;
            continue;
        }
        const auto vni = wire::parseVniMessage(parsed.frame.payload);
        if (vni.status != wire::ParseStatus::Ok) {
            ++malformed_;
            continue;
        }
        ReceivedMessage message{vni.message.header,
                                wire::Bytes(vni.message.data.begin(), vni.message.data.end())};
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            received_.push_back(message);
            // The handler is copied under the lock and called outside it, so it may call received
            // or setHandler without deadlocking on mutex_.
            handler = handler_;
        }
        arrived_.notify_all();
        if (handler)
            handler(message, *this);
    }
}

} // namespace hx::test
