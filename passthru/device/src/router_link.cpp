/*
 * Holds one loopback TCP connection to the router engine and a reader thread that turns incoming
 * frames into the replies callers wait for. up connects and starts the reader. The send methods
 * clear the matching reply slot, then encode and write a request. The wait methods block on
 * arrived_ until that slot is marked, the reader ends or the timeout passes. The reader,
 * handleFrame and the waits share slots_, the stored results and readerEnded_, all under mutex_.
 * down shuts the socket so the blocked reader returns, joins it and drops the socket; the
 * destructor calls it too.
 */
#include "hx/passthru/device/router_link.h"
#include "hx/passthru/debug_log.h"

#include "hx/platform/profile.h"
#include "hx/wire/frame.h"

namespace hx::passthru {

namespace {

// Once a frame has started, the rest must arrive within this time or the link is dropped.
constexpr std::chrono::milliseconds kFrameRestTimeout{1000};
constexpr std::chrono::milliseconds kSendTimeout{2000};
constexpr std::chrono::milliseconds kConnectTimeout{2000};

// The check runs before each append and each byte adds three characters, so at most 334 bytes are
// shown: after 334 the text is 1002 long.
std::string hexDump(wire::ByteView bytes) {
    std::string text;
    for (auto b : bytes) {
        if (text.size() > 1000)
            break;
        text += formatLogText("%02X ", b);
    }
    return text;
}

} // namespace

RouterLink::RouterLink(LinkLogSink log) : log_(std::move(log)) {}

RouterLink::~RouterLink() {
    down();
}

void RouterLink::log(uint32_t level, const std::string& text) const {
    if (log_)
        log_("ReadThread()", level, text);
}

// Values outside 1 to 65535, including 0 and negatives, fall back to the default port.
uint16_t RouterLink::configuredPort() {
    const int port = platform::readProfileInt(wire::kRouterProfileSection, wire::kRouterProfileKey,
                                              wire::kDefaultRouterPort, wire::kRouterProfileFile);
    if (port <= 0 || port > 65535)
        return wire::kDefaultRouterPort;
    return static_cast<uint16_t>(port);
}

RouterLink::UpResult RouterLink::up(uint16_t port) {
    // A second up on a live link first stops the old reader, so socket_ is never replaced under a
    // running reader.
    down();
    auto socket = platform::connectLoopback(port, kConnectTimeout);
    if (!socket)
        return UpResult::NoConnection;
    socket_ = std::move(socket);
    {
        platform::MutexLock lock(mutex_);
        // Cleared before the reader starts, so waits cannot see results or the ended flag from a
        // previous connection.
        readerEnded_ = false;
        for (auto& slot : slots_)
            slot = {};
    }
    try {
        reader_ = std::thread([this] { readerLoop(); });
    } catch (const std::system_error&) {
        socket_.reset();
        return UpResult::NoReader;
    }
    return UpResult::Ok;
}

void RouterLink::down() {
    // Shutdown makes the reader's untimed first-byte receive return; without it the join would
    // wait until data arrived.
    if (socket_)
        socket_->shutdown();
    if (reader_.joinable())
        reader_.join();
    socket_.reset();
}

bool RouterLink::send(std::optional<wire::Bytes> frame, Kind kind) {
    if (!frame || !socket_)
        return false;
    {
        platform::MutexLock lock(mutex_);
        // The slot is cleared before sending, so a late reply to an earlier request of the same
        // kind cannot satisfy the coming wait.
        slots_[static_cast<int>(kind)] = {};
    }
    const auto sent = socket_->sendAll(std::as_bytes(std::span(*frame)), kSendTimeout);
    if (sent.status != platform::IoStatus::Ok) {
        if (log_)
            log_("ClosePort()", kSeverityError,
                 formatLogText("ucPayloadLen %zu dwNumSent %zu", frame->size() - wire::kFrameOverhead,
                               sent.bytes));
        return false;
    }
    return true;
}

bool RouterLink::sendDiscovery(uint8_t portTypeFilter, std::string_view productId) {
    return send(wire::encodeDiscoveryRequest(portTypeFilter, productId), Kind::Discovery);
}

bool RouterLink::sendOpen(wire::PortType type, std::string_view portName) {
    return send(wire::encodeOpenRequest(type, portName), Kind::Open);
}

bool RouterLink::sendClose() {
    return send(wire::encodeCloseRequest(), Kind::Close);
}

RouterLink::Wait RouterLink::waitFor(Kind kind, Millis timeout) {
    platform::MutexLock lock(mutex_);
    Slot& slot = slots_[static_cast<int>(kind)];
    // Also waking on readerEnded_ makes a dropped link return LinkDown at once rather than after
    // the timeout. An arrival wins when both hold.
    lock.waitFor(arrived_, timeout, [&]() HX_REQUIRES(mutex_) { return slot.arrived || readerEnded_; });
    if (slot.arrived)
        return Wait::Arrived;
    return readerEnded_ ? Wait::LinkDown : Wait::TimedOut;
}

RouterLink::Wait RouterLink::waitDiscovery(Millis timeout, std::optional<wire::DiscoveryResult>* result) {
    const Wait w = waitFor(Kind::Discovery, timeout);
    if (w == Wait::Arrived) {
        // Copied under the lock because the reader may overwrite the stored result at any time.
        platform::MutexLock lock(mutex_);
        *result = discovery_;
    }
    return w;
}

RouterLink::Wait RouterLink::waitOpen(Millis timeout, wire::OpenResult* result) {
    const Wait w = waitFor(Kind::Open, timeout);
    if (w == Wait::Arrived) {
        platform::MutexLock lock(mutex_);
        *result = open_;
    }
    return w;
}

RouterLink::Wait RouterLink::waitClose(Millis timeout, uint8_t* status) {
    const Wait w = waitFor(Kind::Close, timeout);
    if (w == Wait::Arrived) {
        platform::MutexLock lock(mutex_);
        *status = closeStatus_;
    }
    return w;
}

void RouterLink::handleFrame(uint8_t type, wire::ByteView payload) {
    platform::MutexLock lock(mutex_);
    switch (type) {
    case wire::frame::kDiscoveryResult:
        discovery_ = wire::parseDiscoveryResult(payload);
        slots_[static_cast<int>(Kind::Discovery)].arrived = true;
        break;
    case wire::frame::kOpenResult: {
        const auto parsed = wire::parseOpenResult(payload);
        // A result that does not parse counts as a refusal, never as a port.
        open_ = parsed ? *parsed : wire::OpenResult{0xFF, 0};
        slots_[static_cast<int>(Kind::Open)].arrived = true;
        break;
    }
    case wire::frame::kCloseResult: {
        const auto parsed = wire::parseCloseResult(payload);
        // As with open, a close result that does not parse is stored as status 0xFF.
        closeStatus_ = parsed ? *parsed : 0xFF;
        slots_[static_cast<int>(Kind::Close)].arrived = true;
        break;
    }
    default:
        // Unknown types return before the notify, so no waiter is woken.
        return; // other types are not for this link; the frame was consumed whole
    }
    arrived_.notify_all();
}

void RouterLink::readerLoop() {
    log(kSeverityComment, "SerialReadThread Begin");
    auto& socket = *socket_;
    wire::Bytes frame;
    for (;;) {
        frame.assign(wire::kFrameHeaderSize, 0);
        auto* raw = reinterpret_cast<std::byte*>(frame.data());
        // The first byte has no timeout, so an idle link waits here until data arrives or down
        // shuts the socket. Any failure here ends the loop without an error line.
        if (socket.recvSome({raw, 1}, std::nullopt).status != platform::IoStatus::Ok)
            break;
        if (socket.recvExact({raw + 1, 2}, kFrameRestTimeout).status != platform::IoStatus::Ok) {
            log(kSeverityError, "frame header incomplete, link dropped");
            break;
        }
        // The header gives the full frame size. A length out of range ends the link.
        const auto header = wire::parseFrameHeader(frame);
        if (!header) {
            log(kSeverityError, "frame length out of range, link dropped");
            break;
        }
        frame.resize(header->frameSize());
        raw = reinterpret_cast<std::byte*>(frame.data());
        if (socket
                .recvExact({raw + wire::kFrameHeaderSize, frame.size() - wire::kFrameHeaderSize},
                           kFrameRestTimeout)
                .status != platform::IoStatus::Ok) {
            log(kSeverityError, "frame incomplete, link dropped");
            break;
        }
        const auto parsed = wire::parseFrame(frame);
        log(kSeverityData, hexDump(wire::ByteView(frame).subspan(wire::kFrameHeaderSize)));
        // A frame with a bad checksum is dropped alone, and reading goes on with the next frame.
        if (parsed.status != wire::ParseStatus::Ok) {
            log(kSeverityError, formatLogText("Bad Checksum, RetryCnt %d calc Chksum %d  rx Chksum %d\n", 0,
                                              parsed.computedChecksum, parsed.receivedChecksum));
            continue;
        }
        handleFrame(parsed.frame.type, parsed.frame.payload);
    }
    {
        platform::MutexLock lock(mutex_);
        // Setting this and notifying lets every pending wait return LinkDown.
        readerEnded_ = true;
    }
    arrived_.notify_all();
    log(kSeverityComment, "SerialReadThread exit 1a");
    log(kSeverityComment, "SerialReadThread End");
}

} // namespace hx::passthru
