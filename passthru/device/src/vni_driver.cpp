#include "hx/passthru/device/vni_driver.h"
#include "hx/passthru/debug_log.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "hx/passthru/j2534.h"
#include "hx/platform/mutex.h"
#include "hx/platform/socket.h"
#include "hx/wire/segment.h"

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
// Room for many frames, and always for the largest one.
constexpr size_t kReceiveBufferSize = 64 * 1024;
static_assert(kReceiveBufferSize >= wire::kMaxFramePayload + wire::kFrameOverhead);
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

uint32_t toJ2534Status(VniResult r) {
    return r == VniResult::Ok ? STATUS_NOERROR : ERR_FAILED;
}

class VniDriver::Core : public std::enable_shared_from_this<VniDriver::Core> {
public:
    explicit Core(LinkLogSink log) : log_(std::move(log)) {}
    ~Core();

    VniResult open(Receiver receiver, uint16_t port) HX_EXCLUDES(tableMutex_, socketMutex_, readerMutex_);
    VniResult close() HX_EXCLUDES(tableMutex_, socketMutex_, readerMutex_);
    bool isOpen() const { return linkUp_.load(); }
    VniResult request(uint8_t code, uint8_t replyCode, uint8_t destination, wire::ByteView data,
                      wire::Bytes* output, Millis timeout, Wait wait) HX_EXCLUDES(tableMutex_);
    void setClientId(uint8_t id) { clientId_.store(id); }
    uint8_t clientId() const { return clientId_.load(); }
    unsigned inFlight() const HX_EXCLUDES(tableMutex_);

private:
    struct Pending {
        bool active = false; // owned by a requester (or in flight when windowed)
        bool done = false;   // the reply arrived
        bool windowed = false;
        uint8_t expected = 0;
        uint8_t replyCode = 0; // the code that completed it (expected, 255 or 245)
        std::chrono::steady_clock::time_point deadline;
        wire::Bytes data;
        std::condition_variable cv;
    };

    void readerMain();
    void readerLoop();
    // The next frame from the stream, valid until the next call; nullopt when the link ended.
    std::optional<wire::ByteView> readFrame(platform::StreamSocket& socket);
    // Makes at least count received bytes available; incomplete names the failure when the wait is
    // bounded (mid-frame), null for the idle wait before a frame.
    bool fill(platform::StreamSocket& socket, size_t count, std::optional<milliseconds> timeout,
              const char* incomplete);
    void handlePayload(wire::ByteView payload);
    void handleRequest(uint8_t code, uint8_t sequence, uint8_t source, wire::ByteView data);
    void handleSegmentedRequest(uint8_t sequence, uint8_t source, wire::ByteView data);
    void handleSegmentedNotification(uint8_t source, wire::ByteView data);
    void completePending(uint8_t sequence, uint8_t code, wire::ByteView data) HX_EXCLUDES(tableMutex_);
    void failAllPending(uint8_t code) HX_REQUIRES(tableMutex_);
    void linkLost(const char* why) HX_EXCLUDES(tableMutex_);
    void expireWindowedLocked(std::chrono::steady_clock::time_point now) HX_REQUIRES(tableMutex_);
    // entry is one of pending_.
    void releaseLocked(Pending& entry) HX_REQUIRES(tableMutex_);
    VniResult sendMessage(uint8_t code, uint8_t sequence, uint8_t destination, wire::ByteView data);
    void deliver(uint8_t code, uint8_t source, wire::ByteView data);
    void deliverLocalError(uint8_t source, std::string_view text);
    void log(const char* function, uint32_t level, const std::string& text) const;
    std::shared_ptr<platform::StreamSocket> currentSocket() const HX_EXCLUDES(socketMutex_);

    LinkLogSink log_;
    Receiver receiver_;
    // Shared with senders so that a close racing a request never frees the socket under it.
    mutable platform::Mutex socketMutex_;
    std::shared_ptr<platform::StreamSocket> socket_ HX_GUARDED_BY(socketMutex_);
    std::thread reader_;
    std::atomic<std::thread::id> readerId_{};
    platform::Mutex readerMutex_;
    std::condition_variable readerEndedCv_;
    bool readerEnded_ HX_GUARDED_BY(readerMutex_) = false;
    bool abandoned_ = false; // a reader that did not stop was left behind
    std::atomic<bool> stop_{false};
    std::atomic<bool> linkUp_{false};
    bool opened_ = false; // open() succeeded and close() has not run
    std::atomic<uint8_t> clientId_{255};

    mutable platform::Mutex tableMutex_;
    std::array<Pending, 256> pending_ HX_GUARDED_BY(tableMutex_);
    uint8_t sequence_ HX_GUARDED_BY(tableMutex_) = 0;
    unsigned inFlight_ HX_GUARDED_BY(tableMutex_) = 0;
    std::condition_variable roomCv_;

    // Segmented transfers, touched only by the reader thread.
    // Bytes received but not yet taken as frames (reader thread only): one receive can carry many
    // frames, so a burst of notifications costs a few system calls rather than three per frame.
    std::vector<uint8_t> rxBuffer_ = std::vector<uint8_t>(kReceiveBufferSize);
    size_t rxBegin_ = 0;
    size_t rxEnd_ = 0;
    wire::InboundReassembler reassembler_;
    wire::SegmentSlots slots_;
};

VniDriver::VniDriver(LinkLogSink log) : core_(std::make_shared<Core>(std::move(log))) {}

VniDriver::~VniDriver() {
    core_->close();
}

VniResult VniDriver::open(Receiver receiver, uint16_t port) {
    return core_->open(std::move(receiver), port);
}
VniResult VniDriver::close() {
    return core_->close();
}
bool VniDriver::isOpen() const {
    return core_->isOpen();
}
VniResult VniDriver::request(uint8_t code, uint8_t replyCode, uint8_t destination, wire::ByteView data,
                             wire::Bytes* output, Millis timeout, Wait wait) {
    return core_->request(code, replyCode, destination, data, output, timeout, wait);
}
void VniDriver::setClientId(uint8_t id) {
    core_->setClientId(id);
}
uint8_t VniDriver::clientId() const {
    return core_->clientId();
}
unsigned VniDriver::inFlight() const {
    return core_->inFlight();
}

VniDriver::Core::~Core() {
    // Only a reader that was never stopped is still joinable here; it holds this object, so it
    // can be the one running this destructor.
    if (reader_.joinable()) {
        if (reader_.get_id() == std::this_thread::get_id())
            reader_.detach();
        else
            reader_.join();
    }
}

void VniDriver::Core::log(const char* function, uint32_t level, const std::string& text) const {
    if (log_)
        log_(function, level, text);
}

VniResult VniDriver::Core::open(Receiver receiver, uint16_t port) {
    if (opened_ || reader_.joinable() || abandoned_)
        return VniResult::ReaderNotStarted;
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
        return VniResult::Timeout;
    }
    {
        platform::MutexLock lock(tableMutex_);
        for (auto& entry : pending_) {
            entry.active = false;
            entry.done = false;
            entry.data.clear();
        }
        inFlight_ = 0;
    }
    receiver_ = std::move(receiver);
    {
        platform::MutexLock lock(socketMutex_);
        socket_ = std::move(socket);
    }
    stop_.store(false);
    linkUp_.store(true);
    {
        platform::MutexLock lock(readerMutex_);
        readerEnded_ = false;
    }
    try {
        reader_ = std::thread([self = shared_from_this()] { self->readerMain(); });
    } catch (const std::system_error&) {
        linkUp_.store(false);
        platform::MutexLock lock(socketMutex_);
        socket_.reset();
        return VniResult::ReaderNotStarted;
    }
    opened_ = true;
    return VniResult::Ok;
}

VniResult VniDriver::Core::close() {
    if (!opened_)
        return VniResult::NotOpen;
    opened_ = false;
    stop_.store(true);
    {
        platform::MutexLock lock(tableMutex_);
        linkUp_.store(false);
        failAllPending(wire::notify::kDeviceDisconnected);
    }
    // Wakes the reader if it is blocked in a receive; it holds its own reference to the socket.
    if (const auto socket = currentSocket())
        socket->shutdown();
    bool ended = false;
    if (reader_.get_id() != std::this_thread::get_id()) {
        platform::MutexLock lock(readerMutex_);
        ended = lock.waitFor(readerEndedCv_, kReaderStopWait,
                             [&]() HX_REQUIRES(readerMutex_) { return readerEnded_; });
    }
    if (ended) {
        reader_.join();
        readerId_.store({}); // the id may be handed to a new thread now
        receiver_ = nullptr;
    } else {
        // Stuck in the receiver (or closing from inside it): it holds this object and delivers
        // nothing more once it returns.
        reader_.detach();
        abandoned_ = true;
        log("Close()", kSeverityError, "ReadThread did not stop within 2000 ms");
    }
    {
        platform::MutexLock lock(socketMutex_);
        socket_.reset();
    }
    return ended ? VniResult::Ok : VniResult::ReaderStuck;
}

std::shared_ptr<platform::StreamSocket> VniDriver::Core::currentSocket() const {
    platform::MutexLock lock(socketMutex_);
    return socket_;
}

unsigned VniDriver::Core::inFlight() const {
    platform::MutexLock lock(tableMutex_);
    return inFlight_;
}

VniResult VniDriver::Core::sendMessage(uint8_t code, uint8_t sequence, uint8_t destination,
                                       wire::ByteView data) {
    wire::VniHeader header;
    header.command = code;
    header.sequence = sequence;
    header.source = clientId_.load();
    header.destination = destination;
    const auto frame = wire::encodeVniFrame(wire::frame::kVniToEngine, header, data);
    if (!frame)
        return VniResult::InvalidArgument;
    // One call per frame: the socket serialises senders and finishes short sends, so frames
    // never interleave.
    const auto socket = currentSocket();
    if (!socket)
        return VniResult::LinkDown;
    const auto sent = socket->sendAll(asBytes(*frame), kSendTimeout);
    if (sent.status != platform::IoStatus::Ok) {
        log("SendPacket()", kSeverityError,
            formatLogText("frame of %zu bytes not sent whole (%zu sent)", frame->size(), sent.bytes));
        return VniResult::SendFailed;
    }
    return VniResult::Ok;
}

void VniDriver::Core::releaseLocked(Pending& entry) {
    if (entry.active && entry.windowed && inFlight_ > 0) {
        --inFlight_;
        roomCv_.notify_all();
    }
    entry.active = false;
    entry.done = false;
    entry.windowed = false;
    entry.data.clear();
}

void VniDriver::Core::expireWindowedLocked(Clock::time_point now) {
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

VniResult VniDriver::Core::request(uint8_t code, uint8_t replyCode, uint8_t destination, wire::ByteView data,
                                   wire::Bytes* output, Millis timeout, Wait wait) {
    if (data.size() > wire::kMaxVniData)
        return VniResult::InvalidArgument;
    if (!linkUp_.load())
        return VniResult::LinkDown;
    // Requests issued from the reader's own callbacks must not wait for replies only it can read.
    if (wait != Wait::None && std::this_thread::get_id() == readerId_.load())
        return VniResult::InvalidArgument;
    // A time-out of 0 asks for no wait: the request goes windowed.
    if (wait == Wait::Reply && timeout <= Millis{0})
        wait = Wait::Windowed;
    if (wait == Wait::Windowed && timeout <= Millis{0})
        timeout = kWindowedExpiry;
    if (wait == Wait::None)
        return sendMessage(code, wire::kUnsolicitedSequence, destination, data);

    uint8_t sequence = 0;
    {
        platform::MutexLock lock(tableMutex_);
        if (wait == Wait::Windowed) {
            // Room appears when a reply arrives or the oldest entry's time-out passes.
            for (;;) {
                if (!linkUp_.load())
                    return VniResult::LinkDown;
                const auto now = Clock::now();
                expireWindowedLocked(now);
                if (inFlight_ < kMaxInFlight)
                    break;
                auto earliest = now + timeout;
                for (const auto& entry : pending_)
                    if (entry.active && entry.windowed)
                        earliest = std::min(earliest, entry.deadline);
                lock.waitUntil(roomCv_, earliest);
            }
        }
        // Checked again under the lock: a link lost after the first check fails every entry
        // registered before it was marked down, so none may be added after.
        if (!linkUp_.load())
            return VniResult::LinkDown;
        // Next free sequence number, 1..255: 0 is for messages nobody waits for, and an entry still
        // owned by a requester or in flight is never reused.
        for (int tries = 0; tries < 255 && sequence == 0; ++tries) {
            sequence_ = static_cast<uint8_t>(sequence_ == 255 ? 1 : sequence_ + 1);
            if (!pending_[sequence_].active)
                sequence = sequence_;
        }
        if (sequence == 0)
            return VniResult::Timeout;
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

    const VniResult sent = sendMessage(code, sequence, destination, data);
    platform::MutexLock lock(tableMutex_);
    Pending& entry = pending_[sequence];
    if (sent != VniResult::Ok) {
        releaseLocked(entry);
        return sent;
    }
    if (wait == Wait::Windowed)
        return VniResult::Ok;

    lock.waitUntil(entry.cv, entry.deadline, [&]() HX_REQUIRES(tableMutex_) { return entry.done; });
    VniResult result = VniResult::Timeout;
    if (entry.done) {
        if (entry.replyCode == wire::notify::kFirmwareError)
            result = VniResult::ErrorReply;
        else if (entry.replyCode == wire::notify::kDeviceDisconnected)
            result = VniResult::LinkDown;
        else
            result = VniResult::Ok;
        if (result == VniResult::Ok && output != nullptr)
            *output = std::move(entry.data);
    }
    // Detached here: a reply that comes later finds no owner and completes nothing.
    releaseLocked(entry);
    return result;
}

void VniDriver::Core::failAllPending(uint8_t code) {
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

void VniDriver::Core::linkLost(const char* why) {
    {
        platform::MutexLock lock(tableMutex_);
        if (!linkUp_.load())
            return;
        linkUp_.store(false);
    }
    log("ReadThread()", kSeverityError, formatLogText("VNI link lost: %s", why));
    // To the device a lost link is a device that went away. It hears so before the waiting
    // requesters wake, so that a caller whose request failed already sees the device gone.
    deliver(wire::notify::kDeviceDisconnected, wire::kSystemManagerId, {});
    platform::MutexLock lock(tableMutex_);
    failAllPending(wire::notify::kDeviceDisconnected);
}

bool VniDriver::Core::fill(platform::StreamSocket& socket, size_t count, std::optional<milliseconds> timeout,
                           const char* incomplete) {
    while (rxEnd_ - rxBegin_ < count) {
        if (rxBuffer_.size() - rxBegin_ < count) {
            // Move the partial frame to the front so that the whole of it fits.
            std::memmove(rxBuffer_.data(), rxBuffer_.data() + rxBegin_, rxEnd_ - rxBegin_);
            rxEnd_ -= rxBegin_;
            rxBegin_ = 0;
        }
        auto* free = reinterpret_cast<std::byte*>(rxBuffer_.data() + rxEnd_);
        const auto got = socket.recvSome({free, rxBuffer_.size() - rxEnd_}, timeout);
        if (got.status != platform::IoStatus::Ok) {
            if (!stop_.load()) {
                if (incomplete == nullptr)
                    incomplete =
                        got.status == platform::IoStatus::Closed ? "connection closed" : "receive error";
                linkLost(incomplete);
            }
            return false;
        }
        rxEnd_ += got.bytes;
    }
    return true;
}

std::optional<wire::ByteView> VniDriver::Core::readFrame(platform::StreamSocket& socket) {
    // Idle until a frame starts (or close() shuts the socket down); once it has, the rest must follow.
    if (!fill(socket, 1, std::nullopt, nullptr) ||
        !fill(socket, wire::kFrameHeaderSize, kFrameRestTimeout, "frame header incomplete"))
        return std::nullopt;
    const auto header = wire::parseFrameHeader({rxBuffer_.data() + rxBegin_, wire::kFrameHeaderSize});
    if (!header) {
        // A length beyond any valid message: the stream cannot be resynchronised.
        linkLost("frame length out of range");
        return std::nullopt;
    }
    const size_t size = header->frameSize();
    if (!fill(socket, size, kFrameRestTimeout, "frame incomplete"))
        return std::nullopt;
    const wire::ByteView frame{rxBuffer_.data() + rxBegin_, size};
    rxBegin_ += size;
    return frame;
}

void VniDriver::Core::readerMain() {
    readerId_.store(std::this_thread::get_id());
    readerLoop();
    {
        platform::MutexLock lock(readerMutex_);
        readerEnded_ = true;
    }
    readerEndedCv_.notify_all();
}

void VniDriver::Core::readerLoop() {
    // The reader keeps its own reference; close() joins it before dropping the socket.
    const auto socket = currentSocket();
    while (!stop_.load()) {
        const auto frame = readFrame(*socket);
        if (!frame)
            break;
        const auto parsed = wire::parseFrame(*frame);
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

void VniDriver::Core::deliver(uint8_t code, uint8_t source, wire::ByteView data) {
    // After close() nothing more reaches the device, even from a reader that was left behind.
    if (receiver_ && !stop_.load())
        receiver_(code, source, data, nullptr);
}

void VniDriver::Core::deliverLocalError(uint8_t source, std::string_view text) {
    const auto bytes = textWithTerminator(text);
    deliver(wire::notify::kFirmwareError, source, bytes);
}

void VniDriver::Core::handlePayload(wire::ByteView payload) {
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
            platform::MutexLock lock(tableMutex_);
            linkUp_.store(false);
        }
        // The device hears it before the waiting requesters wake (see linkLost).
        deliver(code, header.source, data);
        platform::MutexLock lock(tableMutex_);
        failAllPending(code);
    } else if (code == wire::notify::kRxCallBackSegmented) {
        handleSegmentedNotification(header.source, data);
    } else {
        deliver(code, header.source, data);
    }
}

void VniDriver::Core::completePending(uint8_t sequence, uint8_t code, wire::ByteView data) {
    platform::MutexLock lock(tableMutex_);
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

void VniDriver::Core::handleRequest(uint8_t code, uint8_t sequence, uint8_t source, wire::ByteView data) {
    wire::Bytes reply;
    const bool handled = receiver_ && !stop_.load() && receiver_(code, source, data, &reply);
    const auto replyCode = wire::replyCodeFor(code);
    // A handled request is answered only when it carries a sequence number; one that was not
    // handled is always answered with 255, so the engine never waits on it.
    if (handled && sequence == wire::kUnsolicitedSequence)
        return;
    if (reply.size() > wire::kMaxVniData)
        reply.resize(wire::kMaxVniData);
    sendMessage(handled && replyCode ? *replyCode : wire::notify::kFirmwareError, sequence, source, reply);
}

void VniDriver::Core::handleSegmentedRequest(uint8_t sequence, uint8_t source, wire::ByteView data) {
    const auto result = slots_.feed(data);
    wire::Bytes reply;
    bool handled = false;
    switch (result.outcome) {
    case wire::SlotOutcome::Allocated:
        reply = {wire::seg::kAllocate, result.slot};
        handled = true;
        break;
    case wire::SlotOutcome::Announced:
        handled =
            receiver_ && !stop_.load() && receiver_(wire::modcmd::kSegmentedRequest, source, data, &reply);
        break;
    case wire::SlotOutcome::Whole:
    case wire::SlotOutcome::Segment:
    case wire::SlotOutcome::LastSegment:
        handled = receiver_ && !stop_.load() &&
                  receiver_(wire::modcmd::kSegmentedRequest, source, result.data, &reply);
        break;
    case wire::SlotOutcome::Refused: {
        // A segment type or slot the library cannot take: 238 back to the sender, two zero bytes
        // and the status 255.
        static constexpr uint8_t kRefused[] = {0, 0, 0xFF};
        sendMessage(wire::modcmd::kSegmentedRequest, sequence, source, kRefused);
        return;
    }
    }
    if (handled && sequence == wire::kUnsolicitedSequence)
        return;
    if (reply.size() > wire::kMaxVniData)
        reply.resize(wire::kMaxVniData);
    sendMessage(handled ? wire::modcmd::kSegmentedReply : wire::notify::kFirmwareError, sequence, source,
                reply);
}

void VniDriver::Core::handleSegmentedNotification(uint8_t source, wire::ByteView data) {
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
