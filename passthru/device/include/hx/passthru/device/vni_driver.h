#pragma once
// The client side of the VNI link: one TCP connection to the router engine per open device, over
// which requests are matched to their replies by sequence number and the engine's notifications
// reach the device's receive dispatch.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "hx/passthru/device/link_log.h"
#include "hx/wire/bytes.h"

namespace hx::passthru {

// Results of the driver; they never leave the device link (see toJ2534Status).
enum class VniResult : uint32_t {
    Ok = 0,
    InvalidArgument = 1, // missing buffer, data too long, a waiting request from the reader thread
    SendFailed = 4,
    ReaderNotStarted = 5, // open: no reader thread, or one is (or was left) running
    ReaderStuck = 6,      // close: the reader did not stop in time and was left behind
    ErrorReply = 7,       // the engine answered 255
    Timeout = 12,         // no reply in time, or the connection was not accepted
    NotOpen = 13,         // close of a link that is not open
    SocketFailed = 14,
    LinkDown = 15, // the link is not open, or went down while the request waited
};

// The number the log lines show ("returned 0x%02X").
constexpr unsigned vniCode(VniResult r) {
    return static_cast<unsigned>(r);
}
// The pass-thru status of a command's result: success, or ERR_FAILED for any failure.
uint32_t toJ2534Status(VniResult r);

class VniDriver {
public:
    using Millis = std::chrono::milliseconds;

    // Messages the driver does not consume itself: notifications, requests from the engine and local
    // error reports (code 255). For a request, fill *reply and return true to answer it; returning
    // false answers with the error reply. Runs on the reader thread.
    using Receiver =
        std::function<bool(uint8_t code, uint8_t source, wire::ByteView data, wire::Bytes* reply)>;

    enum class Wait {
        Reply,    // wait for the reply up to the time-out; a time-out of 0 means Windowed
        Windowed, // do not wait; at most kMaxInFlight such requests are outstanding, each until its
                  // reply or its expiry (the time-out, or kWindowedExpiry when that is 0)
        None,     // sequence number 0, nothing expected
    };

    static constexpr unsigned kMaxInFlight = 10;
    // A windowed request holds its place at most this long without a reply: the longest time-out an
    // awaited write to a module that takes windowed writes has (J1939).
    static constexpr Millis kWindowedExpiry{4000};
    // How long close() waits for the reader thread.
    static constexpr Millis kReaderStopWait{2000};

    explicit VniDriver(LinkLogSink log = {});
    ~VniDriver(); // closes
    VniDriver(const VniDriver&) = delete;
    VniDriver& operator=(const VniDriver&) = delete;

    // Connects to 127.0.0.1:port (retrying for up to about a second: the engine accepts the link
    // shortly after announcing it) and starts the reader.
    VniResult open(Receiver receiver, uint16_t port);
    // Stops the reader (waking it if blocked) and closes the socket. A reader that does not stop
    // within kReaderStopWait (stuck in the receiver) is left to finish on its own: it delivers
    // nothing more, and this driver cannot be opened again. NotOpen if never opened or closed.
    VniResult close();
    // False once closed, after DEVICE DISCONNECTED, or when the engine dropped the connection.
    bool isOpen() const;

    // Sends one request. Reply: the reply data goes to *output (when given). Windowed and None
    // return once the frame is out.
    VniResult request(uint8_t code, uint8_t replyCode, uint8_t destination, wire::ByteView data,
                      wire::Bytes* output, Millis timeout, Wait wait = Wait::Reply);

    void setClientId(uint8_t id);
    uint8_t clientId() const;
    // Windowed requests still outstanding (for tests and the log).
    unsigned inFlight() const;

private:
    // The link itself; the reader thread shares it, so a reader left behind by close() never
    // touches freed memory.
    class Core;
    std::shared_ptr<Core> core_;
};

} // namespace hx::passthru
