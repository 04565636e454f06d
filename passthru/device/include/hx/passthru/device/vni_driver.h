#pragma once
// The client side of the VNI link: one TCP connection to the router engine per open device, over
// which requests are matched to their replies by sequence number and the engine's notifications
// reach the device's receive dispatch.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "hx/passthru/device/link_log.h"
#include "hx/platform/socket.h"
#include "hx/wire/bytes.h"
#include "hx/wire/segment.h"

namespace hx::passthru {

// Results of the driver; they never leave the device link.
enum VniResult : uint32_t {
    kVniOk = 0,
    kVniInvalidArgument = 1,
    kVniSendFailed = 4,
    kVniReaderNotStarted = 5,
    kVniReaderStuck = 6,
    kVniErrorReply = 7,
    kVniTimeout = 12,
    kVniNotOpen = 13,
    kVniSocketFailed = 14,
    kVniLinkDown = 15,
};

class VniDriver {
public:
    using Millis = std::chrono::milliseconds;

    // Messages the driver does not consume itself: notifications, requests from the engine and local
    // error reports (code 255). For a request, fill *reply and return true to answer it; returning
    // false answers with the error reply. Runs on the reader thread.
    using Receiver =
        std::function<bool(uint8_t code, uint8_t source, wire::ByteView data, wire::Bytes* reply)>;

    enum class Wait {
        Reply,    // wait for the reply up to the time-out
        Windowed, // do not wait; at most kMaxInFlight such requests are outstanding, each expires
                  // after the time-out
        None,     // sequence number 0, nothing expected
    };

    static constexpr unsigned kMaxInFlight = 10;

    explicit VniDriver(LinkLogSink log = {});
    ~VniDriver(); // closes
    VniDriver(const VniDriver&) = delete;
    VniDriver& operator=(const VniDriver&) = delete;

    // Connects to 127.0.0.1:port (retrying for up to about a second: the engine accepts the link
    // shortly after announcing it) and starts the reader.
    uint32_t open(Receiver receiver, uint16_t port);
    // Stops the reader (waking it if blocked), joins it and closes the socket. kVniNotOpen if never
    // opened or already closed.
    uint32_t close();
    // False once closed, after DEVICE DISCONNECTED, or when the engine dropped the connection.
    bool isOpen() const { return linkUp_.load(); }

    // Sends one request. Reply: the reply data goes to *output (when given). Windowed and None
    // return once the frame is out.
    uint32_t request(uint8_t code, uint8_t replyCode, uint8_t destination, wire::ByteView data,
                     wire::Bytes* output, Millis timeout, Wait wait = Wait::Reply);

    void setClientId(uint8_t id) { clientId_.store(id); }
    uint8_t clientId() const { return clientId_.load(); }
    // Windowed requests still outstanding (for tests and the log).
    unsigned inFlight() const;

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

    void readerLoop();
    bool readFrame(platform::StreamSocket& socket, wire::Bytes& frame);
    void handlePayload(wire::ByteView payload);
    void handleRequest(uint8_t code, uint8_t sequence, uint8_t source, wire::ByteView data);
    void handleSegmentedRequest(uint8_t sequence, uint8_t source, wire::ByteView data);
    void handleSegmentedNotification(uint8_t source, wire::ByteView data);
    void completePending(uint8_t sequence, uint8_t code, wire::ByteView data);
    void failAllPending(uint8_t code); // caller holds tableMutex_
    void linkLost(const char* why);
    void expireWindowedLocked(std::chrono::steady_clock::time_point now);
    void releaseLocked(Pending& entry);
    uint32_t sendMessage(uint8_t code, uint8_t sequence, uint8_t destination, wire::ByteView data);
    void deliver(uint8_t code, uint8_t source, wire::ByteView data);
    void deliverLocalError(uint8_t source, std::string_view text);
    void log(const char* function, uint32_t level, const std::string& text) const;
    std::shared_ptr<platform::StreamSocket> currentSocket() const;

    LinkLogSink log_;
    Receiver receiver_;
    // Shared with senders so that a close racing a request never frees the socket under it.
    std::shared_ptr<platform::StreamSocket> socket_;
    mutable std::mutex socketMutex_;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> linkUp_{false};
    bool opened_ = false; // open() succeeded and close() has not run
    std::atomic<uint8_t> clientId_{255};

    mutable std::mutex tableMutex_;
    std::array<Pending, 256> pending_;
    uint8_t sequence_ = 0;
    unsigned inFlight_ = 0;
    std::condition_variable roomCv_;

    // Segmented transfers, touched only by the reader thread.
    wire::InboundReassembler reassembler_;
    wire::SegmentSlots slots_;
};

} // namespace hx::passthru
