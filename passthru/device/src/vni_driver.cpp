#include "hx/passthru/device/vni_driver.h"
#include "hx/passthru/debug_log.h"

#include <algorithm>
#include <span>

#include "hx/wire/codes.h"
#include "hx/wire/frame.h"
#include "hx/wire/vni.h"

namespace hx::passthru {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Once the first byte of a frame is in, the rest must follow within this time or the stream can no
// longer be trusted and the link is dropped.
constexpr milliseconds kFrameRestTimeout{1000};
constexpr milliseconds kSendTimeout{2000};
constexpr milliseconds kConnectWindow{1000};
constexpr milliseconds kConnectRetryPause{1};

std::span<const std::byte> asBytes(wire::ByteView v) {
    return std::as_bytes(v);
}

// A local error report carries its text with the terminator, as the engine's texts do.
wire::Bytes textWithTerminator(std::string_view text) {
    wire::Bytes b(text.begin(), text.end());
    b.push_back(0);
    return b;
}

} // namespace

VniDriver::VniDriver(LinkLogSink log) : log_(std::move(log)) {}

VniDriver::~VniDriver() {
    close();
}

void VniDriver::log(const char* function, uint32_t level, const std::string& text) const {
    if (log_)
        log_(function, level, text);
}

uint32_t VniDriver::open(Receiver receiver, uint16_t port) {
    if (opened_ || reader_.joinable())
        return kVniReaderNotStarted;
    const auto until = Clock::now() + kConnectWindow;
    std::unique_ptr<platform::StreamSocket> socket;
    for (;;) {
        socket = platform::connectLoopback(port, kConnectWindow);
        if (socket || Clock::now() >= until)
            break;
        std::this_thread::sleep_for(kConnectRetryPause);
    }
    if (!socket) {
        log("Open()", kSeverityError,
            formatLogText("connect to port %u not accepted", static_cast<unsigned>(port)));
        return kVniTimeout;
    }
    {
        std::lock_guard lock(tableMutex_);
        for (auto& entry : pending_) {
            entry.active = false;
            entry.done = false;
            entry.data.clear();
        }
        inFlight_ = 0;
    }
    receiver_ = std::move(receiver);
    {
        std::lock_guard lock(socketMutex_);
        socket_ = std::move(socket);
    }
    stop_.store(false);
    linkUp_.store(true);
    try {
        reader_ = std::thread([this] { readerLoop(); });
    } catch (const std::system_error&) {
        linkUp_.store(false);
        std::lock_guard lock(socketMutex_);
        socket_.reset();
        return kVniReaderNotStarted;
    }
    opened_ = true;
    return kVniOk;
}

uint32_t VniDriver::close() {
    if (!opened_)
        return kVniNotOpen;
    opened_ = false;
    stop_.store(true);
    {
        std::lock_guard lock(tableMutex_);
        linkUp_.store(false);
        failAllPending(wire::notify::kDeviceDisconnected);
    }
    // Wakes the reader if it is blocked in a receive; the socket stays valid until it is joined.
    currentSocket()->shutdown();
    if (reader_.joinable())
        reader_.join();
    {
        std::lock_guard lock(socketMutex_);
        socket_.reset();
    }
    receiver_ = nullptr;
    return kVniOk;
}

std::shared_ptr<platform::StreamSocket> VniDriver::currentSocket() const {
    std::lock_guard lock(socketMutex_);
    return socket_;
}

unsigned VniDriver::inFlight() const {
    std::lock_guard lock(tableMutex_);
    return inFlight_;
}

uint32_t VniDriver::sendMessage(uint8_t code, uint8_t sequence, uint8_t destination, wire::ByteView data) {
    wire::VniHeader header;
    header.command = code;
    header.sequence = sequence;
    header.source = clientId_.load();
    header.destination = destination;
    const auto frame = wire::encodeVniFrame(wire::frame::kVniToEngine, header, data);
    if (!frame)
        return kVniInvalidArgument;
    // One call per frame: the socket serialises senders and finishes short sends, so frames
    // never interleave.
    const auto socket = currentSocket();
    if (!socket)
        return kVniLinkDown;
    const auto sent = socket->sendAll(asBytes(*frame), kSendTimeout);
    if (sent.status != platform::IoStatus::Ok) {
        log("SendPacket()", kSeverityError,
            formatLogText("frame of %zu bytes not sent whole (%zu sent)", frame->size(), sent.bytes));
        return kVniSendFailed;
    }
    return kVniOk;
}

void VniDriver::releaseLocked(Pending& entry) {
    if (entry.active && entry.windowed && inFlight_ > 0) {
        --inFlight_;
        roomCv_.notify_all();
    }
    entry.active = false;
    entry.done = false;
    entry.windowed = false;
    entry.data.clear();
}

void VniDriver::expireWindowedLocked(Clock::time_point now) {
    for (size_t seq = 1; seq < pending_.size(); ++seq) {
        Pending& entry = pending_[seq];
        if (entry.active && entry.windowed && entry.deadline <= now) {
            log("Request()", kSeverityError,
                formatLogText("windowed request 0x%02X seq %zu expired without reply",
                              static_cast<unsigned>(entry.expected), seq));
            releaseLocked(entry);
        }
    }
}

uint32_t VniDriver::request(uint8_t code, uint8_t replyCode, uint8_t destination, wire::ByteView data,
                            wire::Bytes* output, Millis timeout, Wait wait) {
    if (data.size() > wire::kMaxVniData)
        return kVniInvalidArgument;
    if (!linkUp_.load())
        return kVniLinkDown;
    // Requests issued from the reader's own callbacks must not wait for replies only it can read.
    if (wait != Wait::None && std::this_thread::get_id() == reader_.get_id())
        return kVniInvalidArgument;
    if (wait == Wait::None)
        return sendMessage(code, wire::kUnsolicitedSequence, destination, data);

    uint8_t sequence = 0;
    {
        std::unique_lock lock(tableMutex_);
        if (wait == Wait::Windowed) {
            // Room appears when a reply arrives or the oldest entry's time-out passes.
            for (;;) {
                if (!linkUp_.load())
                    return kVniLinkDown;
                const auto now = Clock::now();
                expireWindowedLocked(now);
                if (inFlight_ < kMaxInFlight)
                    break;
                auto earliest = now + timeout;
                for (const auto& entry : pending_)
                    if (entry.active && entry.windowed)
                        earliest = std::min(earliest, entry.deadline);
                roomCv_.wait_until(lock, earliest);
            }
        }
        // Checked again under the lock: a link lost after the first check fails every entry
        // registered before it was marked down, so none may be added after.
        if (!linkUp_.load())
            return kVniLinkDown;
        // Next free sequence number, 1..255: 0 is for messages nobody waits for, and an entry still
        // owned by a requester or in flight is never reused.
        for (int tries = 0; tries < 255 && sequence == 0; ++tries) {
            sequence_ = static_cast<uint8_t>(sequence_ == 255 ? 1 : sequence_ + 1);
            if (!pending_[sequence_].active)
                sequence = sequence_;
        }
        if (sequence == 0)
            return kVniTimeout;
        Pending& entry = pending_[sequence];
        entry.active = true;
        entry.done = false;
        entry.windowed = wait == Wait::Windowed;
        entry.expected = replyCode;
        entry.replyCode = 0;
        entry.deadline = Clock::now() + timeout;
        entry.data.clear();
        if (entry.windowed)
            ++inFlight_;
    }

    const uint32_t sent = sendMessage(code, sequence, destination, data);
    std::unique_lock lock(tableMutex_);
    Pending& entry = pending_[sequence];
    if (sent != kVniOk) {
        releaseLocked(entry);
        return sent;
    }
    if (wait == Wait::Windowed)
        return kVniOk;

    entry.cv.wait_until(lock, entry.deadline, [&] { return entry.done; });
    uint32_t result = kVniTimeout;
    if (entry.done) {
        if (entry.replyCode == wire::notify::kFirmwareError)
            result = kVniErrorReply;
        else if (entry.replyCode == wire::notify::kDeviceDisconnected)
            result = kVniLinkDown;
        else
            result = kVniOk;
        if (result == kVniOk && output != nullptr)
            *output = std::move(entry.data);
    }
    // Detached here: a reply that comes later finds no owner and completes nothing.
    releaseLocked(entry);
    return result;
}

void VniDriver::failAllPending(uint8_t code) {
    for (auto& entry : pending_) {
        if (!entry.active)
            continue;
        if (entry.windowed) {
            releaseLocked(entry);
            continue;
        }
        if (!entry.done) {
            entry.done = true;
            entry.replyCode = code;
            entry.data.clear();
            entry.cv.notify_all();
        }
    }
    inFlight_ = 0;
    roomCv_.notify_all();
}

void VniDriver::linkLost(const char* why) {
    {
        std::lock_guard lock(tableMutex_);
        if (!linkUp_.load())
            return;
        linkUp_.store(false);
    }
    log("ReadThread()", kSeverityError, formatLogText("VNI link lost: %s", why));
    // To the device a lost link is a device that went away. It hears so before the waiting
    // requesters wake, so that a caller whose request failed already sees the device gone.
    deliver(wire::notify::kDeviceDisconnected, wire::kSystemManagerId, {});
    std::lock_guard lock(tableMutex_);
    failAllPending(wire::notify::kDeviceDisconnected);
}

bool VniDriver::readFrame(platform::StreamSocket& socket, wire::Bytes& frame) {
    frame.assign(wire::kFrameHeaderSize, 0);
    auto* raw = reinterpret_cast<std::byte*>(frame.data());
    // Idle until a frame starts (or close() shuts the socket down).
    auto first = socket.recvSome({raw, 1}, std::nullopt);
    if (first.status != platform::IoStatus::Ok) {
        if (!stop_.load())
            linkLost(first.status == platform::IoStatus::Closed ? "connection closed" : "receive error");
        return false;
    }
    auto rest = socket.recvExact({raw + 1, 2}, kFrameRestTimeout);
    if (rest.status != platform::IoStatus::Ok) {
        if (!stop_.load())
            linkLost("frame header incomplete");
        return false;
    }
    const auto header = wire::parseFrameHeader(frame);
    if (!header) {
        // A length beyond any valid message: the stream cannot be resynchronised.
        linkLost("frame length out of range");
        return false;
    }
    frame.resize(header->frameSize());
    raw = reinterpret_cast<std::byte*>(frame.data());
    rest = socket.recvExact({raw + wire::kFrameHeaderSize, frame.size() - wire::kFrameHeaderSize},
                            kFrameRestTimeout);
    if (rest.status != platform::IoStatus::Ok) {
        if (!stop_.load())
            linkLost("frame incomplete");
        return false;
    }
    return true;
}

void VniDriver::readerLoop() {
    // The reader keeps its own reference; close() joins it before dropping the socket.
    const auto socket = currentSocket();
    wire::Bytes frame;
    while (!stop_.load()) {
        if (!readFrame(*socket, frame))
            break;
        const auto parsed = wire::parseFrame(frame);
        if (parsed.status != wire::ParseStatus::Ok) {
            log("ReadThread()", kSeverityError,
                formatLogText("Bad Checksum, calc Chksum %d  rx Chksum %d", parsed.computedChecksum,
                              parsed.receivedChecksum));
            continue;
        }
        if (parsed.frame.type != wire::frame::kVniFromEngine)
            continue; // consumed whole, so the stream stays in step
        handlePayload(parsed.frame.payload);
    }
}

void VniDriver::deliver(uint8_t code, uint8_t source, wire::ByteView data) {
    if (receiver_)
        receiver_(code, source, data, nullptr);
}

void VniDriver::deliverLocalError(uint8_t source, std::string_view text) {
    const auto bytes = textWithTerminator(text);
    deliver(wire::notify::kFirmwareError, source, bytes);
}

void VniDriver::handlePayload(wire::ByteView payload) {
    const auto parsed = wire::parseVniMessage(payload);
    if (parsed.status != wire::ParseStatus::Ok) {
        if (parsed.fault == wire::VniFault::SizeMismatch)
            deliverLocalError(parsed.message.header.source, wire::kSizeMismatchText);
        return;
    }
    const auto& header = parsed.message.header;
    const auto data = parsed.message.data;
    const uint8_t code = header.command;

    if (wire::isRequestCode(code)) {
        if (code == wire::modcmd::kSegmentedRequest)
            handleSegmentedRequest(header.sequence, header.source, data);
        else
            handleRequest(code, header.sequence, header.source, data);
        return;
    }

    if (header.sequence != wire::kUnsolicitedSequence) {
        if (header.destination != clientId_.load())
            return;
        completePending(header.sequence, code, data);
        const bool fromModule = header.source >= 1 && header.source <= 253;
        if (fromModule && code == wire::notify::kRxCallBack)
            deliver(code, header.source, data);
        else if (fromModule && code == wire::notify::kRxCallBackSegmented)
            handleSegmentedNotification(header.source, data);
        return;
    }

    if (code == wire::notify::kDeviceDisconnected) {
        {
            std::lock_guard lock(tableMutex_);
            linkUp_.store(false);
        }
        // The device hears it before the waiting requesters wake (see linkLost).
        deliver(code, header.source, data);
        std::lock_guard lock(tableMutex_);
        failAllPending(code);
    } else if (code == wire::notify::kRxCallBackSegmented) {
        handleSegmentedNotification(header.source, data);
    } else {
        deliver(code, header.source, data);
    }
}

void VniDriver::completePending(uint8_t sequence, uint8_t code, wire::ByteView data) {
    std::lock_guard lock(tableMutex_);
    Pending& entry = pending_[sequence];
    if (!entry.active || entry.done)
        return; // nobody waits for it any more
    if (code != entry.expected && code != wire::notify::kFirmwareError)
        return;
    if (entry.windowed) {
        releaseLocked(entry);
        return;
    }
    entry.data.assign(data.begin(), data.end());
    entry.replyCode = code;
    entry.done = true;
    entry.cv.notify_all();
}

void VniDriver::handleRequest(uint8_t code, uint8_t sequence, uint8_t source, wire::ByteView data) {
    wire::Bytes reply;
    const bool handled = receiver_ && receiver_(code, source, data, &reply);
    if (sequence == wire::kUnsolicitedSequence)
        return;
    if (reply.size() > wire::kMaxVniData)
        reply.resize(wire::kMaxVniData);
    const auto replyCode = wire::replyCodeFor(code);
    sendMessage(handled && replyCode ? *replyCode : wire::notify::kFirmwareError, sequence, source, reply);
}

void VniDriver::handleSegmentedRequest(uint8_t sequence, uint8_t source, wire::ByteView data) {
    const auto result = slots_.feed(data);
    wire::Bytes reply;
    bool handled = false;
    switch (result.outcome) {
    case wire::SlotOutcome::Allocated:
        reply = {wire::seg::kAllocate, result.slot};
        handled = true;
        break;
    case wire::SlotOutcome::Announced:
        handled = receiver_ && receiver_(wire::modcmd::kSegmentedRequest, source, data, &reply);
        break;
    case wire::SlotOutcome::Whole:
    case wire::SlotOutcome::Segment:
    case wire::SlotOutcome::LastSegment:
        handled = receiver_ && receiver_(wire::modcmd::kSegmentedRequest, source, result.data, &reply);
        break;
    case wire::SlotOutcome::Refused:
        reply = {0, 0, 0xFF};
        break;
    }
    if (sequence == wire::kUnsolicitedSequence)
        return;
    if (reply.size() > wire::kMaxVniData)
        reply.resize(wire::kMaxVniData);
    sendMessage(handled ? wire::modcmd::kSegmentedReply : wire::notify::kFirmwareError, sequence, source,
                reply);
}

void VniDriver::handleSegmentedNotification(uint8_t source, wire::ByteView data) {
    const auto result = reassembler_.feed(source, data);
    switch (result.outcome) {
    case wire::SegmentOutcome::Whole:
    case wire::SegmentOutcome::Complete:
        deliver(wire::notify::kRxCallBackSegmented, source, result.message);
        break;
    case wire::SegmentOutcome::OutOfOrder:
        deliverLocalError(source, wire::kSegmentOutOfOrderText);
        break;
    case wire::SegmentOutcome::NoStart:
        deliverLocalError(source, wire::kSegmentWithoutStartText);
        break;
    case wire::SegmentOutcome::Refused:
        log("ReadThread()", kSeverityError,
            formatLogText("segmented transfer from module %u refused", static_cast<unsigned>(source)));
        break;
    case wire::SegmentOutcome::Started:
    case wire::SegmentOutcome::Pending:
        break;
    }
}

} // namespace hx::passthru
