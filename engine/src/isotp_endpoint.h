#pragma once
// One side of an ISO 15765-2 transport connection on a simulated CAN bus: it cuts messages into
// single, first and consecutive frames, reassembles the peer's, and runs the flow control between
// them (block size, STmin, wait frames, N_Bs and N_Cr on the Scheduler). The owner is a bus node:
// it hands the endpoint the frames it hears (onFrame) and the confirmations of its own (onSent),
// and puts on the bus what the endpoint gives to Events::transmit.
//
// Threading: onFrame/onSent run on the bus's delivery thread, timers on the Scheduler's thread,
// send() on any thread. The endpoint guards its state with its own mutex and never calls Events
// while holding it; Events may be called from any of those threads.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "hx/platform/mutex.h"
#include "hx/wire/bytes.h"
#include "scheduler.h"
#include "sim_bus.h"

namespace hx::engine::isotp {

// An identifier no frame carries (wider than 29 bits): an endpoint that only sends single frames.
inline constexpr uint32_t kNoRxId = 0xFFFFFFFF;

// One side's addressing: where this endpoint's frames go and which frames are the peer's.
struct Addressing {
    uint32_t txId = 0;                    // identifier of the frames this endpoint sends
    uint32_t rxId = 0;                    // identifier of the peer's frames (its messages and flow control)
    bool extendedId = false;              // 29-bit identifiers (both directions)
    std::optional<uint8_t> txAddressByte; // extended addressing: first data byte of frames sent
    std::optional<uint8_t> rxAddressByte; // ... and of frames accepted
};

struct Settings {
    // Receiving: what this endpoint's flow control asks for.
    uint8_t blockSize = 0;
    uint8_t stMin = 0;
    // Sending: overrides of the peer's flow control (nullopt: use the peer's values).
    std::optional<uint8_t> blockSizeTx;
    std::optional<uint8_t> stMinTx;
    uint8_t waitFrameMax = 0;            // wait frames accepted in a row before giving up
    std::chrono::milliseconds nBs{1000}; // flow control awaited at most this long
    std::chrono::milliseconds nCr{1000}; // next consecutive frame awaited at most this long
    bool pad = false;                    // classic frames padded to 8 bytes
    uint8_t padValue = 0x00;
    bool fd = false; // send CAN FD frames
    bool bitRateSwitch = false;
    bool highVoltage = false;  // single-wire CAN: every frame with the wake-up
    uint8_t fdDataLength = 64; // largest CAN FD frame to send (8..64)
    // Longest message accepted from the peer; a longer first frame is answered with overflow.
    uint32_t maxReceiveLength = 1u << 24;
};

enum class SendResult { Done, FlowControlTimeout, Overflow, TooManyWaits, Aborted };
enum class ReceiveError { Timeout, WrongSequence, Interrupted };

struct Events {
    std::function<void(std::span<const BusFrame>)> transmit; // put frames on the bus
    std::function<void(uint32_t length)> firstFrame;         // a segmented message began
    std::function<void(wire::Bytes payload, bool paddingError, bool fd)> received; // a whole message
    std::function<void(uint64_t token, SendResult result)>
        sent; // a message ended (after its last frame went out)
    // A segmented reception ended without its message (optional).
    std::function<void(ReceiveError error)> receiveFailed;
};

// STmin as a duration: 0..0x7F ms, 0xF1..0xF9 100..900 us, anything else the longest, 0x7F ms.
std::chrono::microseconds stMinDuration(uint8_t stMin);

// Made with std::make_shared: its timers hold it weakly.
class Endpoint : public std::enable_shared_from_this<Endpoint> {
public:
    Endpoint(Scheduler& scheduler, Addressing addressing, Settings settings, Events events);
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    const Addressing& addressing() const { return addressing_; }
    void setSettings(const Settings& settings); // applies to messages not yet begun
    Settings settings() const;
    // Queues a message (1..4095 bytes with the 12-bit first frame; longer ones use the escape
    // first frame with a 32-bit length); messages go out one after another. `token` comes back in
    // Events::sent. An empty message ends at once with Aborted.
    void send(wire::Bytes payload, uint64_t token);
    // The same with settings of its own for this message's sending (padding, CAN FD frames, ...);
    // the endpoint's settings still rule its receiving.
    void send(wire::Bytes payload, uint64_t token, const Settings& settings);
    // A frame heard on the bus; true when it was this endpoint's (rxId and address byte match).
    bool onFrame(const BusFrame& frame);
    // One of this endpoint's frames went on the bus (wire-time: STmin counts from here).
    void onSent(const BusFrame& frame);
    // Ends everything under way (messages in flight end with Aborted); later frames are ignored.
    void close();

private:
    enum class TxState { Idle, Single, WaitFlowControl, Consecutive };
    struct Outgoing {
        wire::Bytes payload;
        uint64_t token = 0;
        std::optional<Settings> settings;
    };
    struct Ended {
        uint64_t token;
        SendResult result;
    };
    // What a locked step decided; carried out once the lock is let go.
    struct Actions {
        std::vector<BusFrame> frames;
        std::vector<Ended> ended;
        std::optional<uint32_t> firstFrame;
        std::optional<wire::Bytes> received;
        bool paddingError = false;
        bool receivedFd = false;
        std::optional<ReceiveError> receiveFailed;
    };

    void queue(Outgoing message);
    BusFrame makeFrame(bool fd) const;
    size_t dataOffset() const { return addressing_.txAddressByte ? 1 : 0; }
    // Pads (or rounds up to a CAN FD length) a frame whose payload ends at `used` bytes.
    void finishFrame(BusFrame& frame, size_t used, const Settings& s) const;
    bool ourFrame(const BusFrame& frame) const;

    void startNext(Actions& actions) HX_REQUIRES(mutex_);
    void endMessage(SendResult result, Actions& actions) HX_REQUIRES(mutex_);
    void sendConsecutive(Actions& actions) HX_REQUIRES(mutex_);
    BusFrame nextConsecutive() HX_REQUIRES(mutex_);
    void onFlowControl(wire::ByteView pci, Actions& actions) HX_REQUIRES(mutex_);
    void onSingle(const BusFrame& frame, wire::ByteView data, Actions& actions) HX_REQUIRES(mutex_);
    void onFirst(const BusFrame& frame, wire::ByteView data, Actions& actions) HX_REQUIRES(mutex_);
    void onConsecutive(const BusFrame& frame, wire::ByteView data, Actions& actions) HX_REQUIRES(mutex_);
    BusFrame flowControl(uint8_t status, bool fd) const HX_REQUIRES(mutex_);
    void abortReception(ReceiveError error, Actions& actions) HX_REQUIRES(mutex_);

    void armTx(std::chrono::microseconds delay, bool timeout) HX_REQUIRES(mutex_);
    void armRx() HX_REQUIRES(mutex_);
    void txTimer(uint64_t generation, bool timeout);
    void rxTimer(uint64_t generation);
    void run(Actions& actions);

    Scheduler& scheduler_;
    const Addressing addressing_;
    const Events events_;

    mutable platform::Mutex mutex_;
    Settings settings_ HX_GUARDED_BY(mutex_);
    bool closed_ HX_GUARDED_BY(mutex_) = false;

    // Sending.
    std::deque<Outgoing> queue_ HX_GUARDED_BY(mutex_);
    Outgoing current_ HX_GUARDED_BY(mutex_);
    Settings txSettings_ HX_GUARDED_BY(mutex_); // the settings the current message began with
    TxState txState_ HX_GUARDED_BY(mutex_) = TxState::Idle;
    size_t txOffset_ HX_GUARDED_BY(mutex_) = 0;
    uint8_t txSequence_ HX_GUARDED_BY(mutex_) = 1;
    unsigned txBlockSize_ HX_GUARDED_BY(mutex_) = 0; // 0: no limit
    unsigned txBlockLeft_ HX_GUARDED_BY(mutex_) = 0;
    std::chrono::microseconds txStMin_ HX_GUARDED_BY(mutex_){0};
    unsigned txWaits_ HX_GUARDED_BY(mutex_) = 0;
    size_t txUnconfirmed_ HX_GUARDED_BY(mutex_) = 0; // frames handed to the bus, not yet sent
    Scheduler::Clock::time_point txLastConsecutive_ HX_GUARDED_BY(mutex_){}; // STmin holds across blocks
    uint64_t txGeneration_ HX_GUARDED_BY(mutex_) = 0; // a timer of an older step is stale

    // Receiving.
    bool rxActive_ HX_GUARDED_BY(mutex_) = false;
    wire::Bytes rxBuffer_ HX_GUARDED_BY(mutex_);
    size_t rxLength_ HX_GUARDED_BY(mutex_) = 0;
    uint8_t rxSequence_ HX_GUARDED_BY(mutex_) = 1;
    unsigned rxBlockCount_ HX_GUARDED_BY(mutex_) = 0;
    bool rxPaddingError_ HX_GUARDED_BY(mutex_) = false;
    bool rxFd_ HX_GUARDED_BY(mutex_) = false;
    Settings rxSettings_ HX_GUARDED_BY(mutex_);
    uint64_t rxGeneration_ HX_GUARDED_BY(mutex_) = 0;
};

} // namespace hx::engine::isotp
