#pragma once
// A simulated byte-oriented bus (K-line, J1850, the serial buses) on one pin of the vehicle
// connector. Messages go on the bus one at a time in the order they were queued; every node but
// the sender hears each (onMessage), the sender learns when its own went out (onSent). Immediate
// timing delivers at once on the transmitting thread; wire time gives each message its time on
// the wire (byteWireTime) and delivers it from the bus's own thread when that time has passed.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <thread>
#include <vector>

#include "hx/engine/scenario.h"
#include "hx/platform/mutex.h"
#include "hx/wire/bytes.h"
#include "sim_bus.h"

namespace hx::engine {

// ByteBusKind { KLine, J1850Vpw, J1850Pwm, Sci, GmUart, DiagH, J1708 } is in scenario.h, which
// names the buses too.

struct ByteMessage {
    enum class Kind : uint8_t {
        Data,            // bytes as they are on the wire: checksum (K-line, serial) or CRC (J1850) included
        FiveBaudAddress, // bytes[0] = the address a tester sends at 5 baud (ISO 9141 / ISO 14230 / UART echo
                         // byte)
        WakeUp, // the fast-initialisation wake-up pattern (TiniL low, then TWUP - TiniL high); no bytes
        Break,  // a J1850 VPW break; no bytes
    };
    Kind kind = Kind::Data;
    wire::Bytes bytes;
    BusClock::time_point time{}; // when it ended on the bus; set by the bus
};

class ByteNode {
public:
    virtual ~ByteNode() = default;
    // What another node sent.
    virtual void onMessage(const ByteMessage& m) = 0;
    // This node's own message went out.
    virtual void onSent(const ByteMessage& /*m*/) {}
};

// How a sender times one message beyond the bus's rate: on the UART kinds a parity bit and the
// idle time between two bytes; on every kind the idle time it leaves after the bus went quiet
// before it starts (wire time only); the length of its fast-initialisation wake-up pattern.
struct ByteTiming {
    bool parity = false;
    std::chrono::nanoseconds interByte{0};
    std::chrono::nanoseconds idleBefore{0};
    std::chrono::nanoseconds wakeUp = std::chrono::milliseconds(50);
};

// Time a message occupies the bus. A rate of 0 takes the kind's usual rate.
std::chrono::nanoseconds byteWireTime(ByteBusKind kind, uint32_t baud, const ByteMessage& m);
// The pin a kind's bus is on when none is named (K-line 7, J1850 2, SCI 7, GM UART 9, DIAG-H 1,
// J1708 6), and the pin that stands for a bus reached on another (PWM's pin 10 is its pin 2).
uint8_t byteBusPin(ByteBusKind kind, uint8_t pin);
std::chrono::nanoseconds byteWireTime(ByteBusKind kind, uint32_t baud, const ByteTiming& timing,
                                      const ByteMessage& m);
// The usual rate of a kind (K-line 10400, VPW 10400, PWM 41600, SCI 7812, GM UART 8192, DIAG-H and J1708
// 9600).
uint32_t defaultByteRate(ByteBusKind kind);

class ByteBus {
public:
    ByteBus(ByteBusKind kind, BusTimingMode timing);
    ~ByteBus();
    ByteBus(const ByteBus&) = delete;
    ByteBus& operator=(const ByteBus&) = delete;

    ByteBusKind kind() const { return kind_; }
    BusTimingMode timing() const { return timing_; }

    void attach(ByteNode& node);
    // Once it returns, no delivery to the node is under way or will start.
    void detach(ByteNode& node);
    // Queues a message. Immediate timing delivers it before returning unless another thread is
    // delivering already (that thread then delivers it too, in order); wire time delivers it from
    // the bus's own thread when its time on the wire has passed.
    void transmit(ByteMessage m, const ByteNode* sender, const ByteTiming& timing = {});

    // The rate the device module opened or set; later messages take their wire time from it.
    void setRate(uint32_t baud);
    uint32_t rate() const;

    // Stops the wire-time thread; queued and later messages are dropped.
    void stop();

private:
    struct Queued {
        ByteMessage message;
        const ByteNode* sender;
        BusClock::time_point ready;      // when it was queued
        std::chrono::nanoseconds idle;   // quiet time the sender leaves before it
        std::chrono::nanoseconds length; // its time on the wire, at the rate when queued
    };

    void deliverImmediate();
    void runWireTime();
    void deliver(const Queued& q, const std::vector<ByteNode*>& nodes);
    void endDelivery() HX_REQUIRES(mutex_);

    const ByteBusKind kind_;
    const BusTimingMode timing_;
    mutable platform::Mutex mutex_;
    std::condition_variable changed_;
    std::vector<ByteNode*> nodes_ HX_GUARDED_BY(mutex_);
    std::deque<Queued> queue_ HX_GUARDED_BY(mutex_);
    uint32_t baud_ HX_GUARDED_BY(mutex_);
    bool delivering_ HX_GUARDED_BY(mutex_) = false;
    std::thread::id deliverer_ HX_GUARDED_BY(mutex_);
    uint64_t started_ HX_GUARDED_BY(mutex_) = 0;
    uint64_t done_ HX_GUARDED_BY(mutex_) = 0;
    bool stopping_ HX_GUARDED_BY(mutex_) = false;
    BusClock::time_point busFree_ HX_GUARDED_BY(mutex_){};
    std::thread wireThread_;
};

} // namespace hx::engine
