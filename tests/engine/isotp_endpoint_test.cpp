// The ISO 15765-2 transport endpoint over a small in-memory bus: frame bytes written by hand from
// the frame layouts, segmentation and reassembly, flow control, time-outs and addressing.
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "can_bus.h"
#include "hx/engine/scenario.h"
#include "isotp_endpoint.h"

using namespace hx::engine;
using namespace hx::engine::isotp;
using hx::wire::Bytes;
using namespace std::chrono_literals;

namespace {

// Drives ISO-TP Endpoint objects over a hand-built two-sided bus and checks the frames, events and
// timings they produce. TestBus queues the frames of each transmit call and hands each one to the
// opposite side, through its endpoint's onFrame or a peer script. It then confirms the frame to
// the sender with onSent, and logs the side, time and call index. IsotpTest builds endpoints whose
// Events callbacks fill per-side Seen records under one mutex, and waitFor blocks on that record
// with a 5 s bound. The last test replaces TestBus with CanBus in wire-time mode through
// EndpointNode adapters. counting(n) sets byte i to i modulo 256, so the expected frames can be
// written in hex.
Bytes counting(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(i);
    }
    return b;
}

// Builds a frame whose length is data.size() narrowed to 8 bits; the bytes go to the start of the
// fixed data array and the rest keep their default. flags is, for example, BusFrame::kExtended.
BusFrame frameOf(uint32_t id, Bytes data, uint8_t flags = 0) {
    BusFrame f;
    f.id = id;
    f.flags = flags;
    f.length = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), f.data.begin());
    return f;
}

// Renders bytes as uppercase two-digit pairs separated by single spaces, with no trailing space.
// For example {0x10, 0x0E} gives "10 0E", and an empty view gives "".
std::string hex(hx::wire::ByteView b) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t v : b) {
        if (!s.empty()) {
            s += ' ';
        }
        s += kDigits[v >> 4];
        s += kDigits[v & 15];
    }
    return s;
}

// Two sides on one bus: side 0 and side 1, each an endpoint or (side 1) a script playing the peer.
// Frames are delivered in order on the transmitting thread and never recursively, as the
// simulated bus does in immediate timing; every frame is kept with its side and transmit call.
class TestBus {
public:
    // One logged frame. side is the transmitter, not the receiver.
    struct Entry {
        int side;
        BusFrame frame;
        std::chrono::steady_clock::time_point at; // when it was handed to the bus
        size_t call;                              // which transmit call carried it
    };

    // Indexed by side; a null entry means that side has no endpoint, and then only side 1 may fall
    // back to the peer script.
    std::array<std::shared_ptr<Endpoint>, 2> ends;
    std::function<void(const BusFrame&)> peer; // side 1 when it has no endpoint

    // All frames of one call share one timestamp and one call index. calls_ is bumped after they
    // are queued, so frames[i].call equal means they came in the same transmit call.
    void transmit(int side, std::span<const BusFrame> frames) {
        {
            std::lock_guard lock(mutex_);
            const auto now = std::chrono::steady_clock::now();
            for (const auto& f : frames) {
                queue_.push_back({side, f, now, calls_});
            }
            ++calls_;
            // A callback reached while delivery is in progress only queues its frames, and the
            // loop already running delivers them later. This keeps delivery in order and never
            // recursive, e.g. a flow control injected from inside peer() arrives after the first
            // frame's onSent.
            if (delivering_) {
                return;
            }
            delivering_ = true;
        }
        // The lock is dropped around each callback, so callbacks that transmit again can enqueue
        // without deadlocking on mutex_.
        std::unique_lock lock(mutex_);
        while (!queue_.empty()) {
            // The entry is copied before it is popped because the queue can grow while the lock is
            // released.
            const Entry e = queue_.front();
            queue_.pop_front();
            log_.push_back(e);
            lock.unlock();
            // The others hear a frame when it ended on the wire, which is when its sender learns
            // that it went out.
            const int other = 1 - e.side;
            if (ends[other]) {
                ends[other]->onFrame(e.frame);
            } else if (other == 1 && peer) {
                peer(e.frame);
            }
            // The sender's confirmation comes after the receiver's delivery. A reply queued by the
            // receiver is therefore seen by the sender only after it has learned that its own
            // frame went out.
            if (ends[e.side]) {
                ends[e.side]->onSent(e.frame);
            }
            lock.lock();
        }
        // The loop exits with the lock held (re-taken at the bottom), so the flag is cleared under
        // the mutex.
        delivering_ = false;
    }
    // Plays side 1. The default id 0x7E8 is the tester's rxId, so injected frames reach a tester
    // endpoint on side 0.
    void inject(Bytes data, uint32_t id = 0x7E8, uint8_t flags = 0) {
        const BusFrame f = frameOf(id, std::move(data), flags);
        transmit(1, std::span(&f, 1));
    }
    // Closes and drops both endpoints and clears the peer, queue, log and call counter. The Seen
    // records live in the fixture, so tests clear seen_ on their own.
    void reset() {
        std::lock_guard lock(mutex_);
        for (auto& e : ends) {
            if (e) {
                e->close();
            }
            e.reset();
        }
        peer = nullptr;
        queue_.clear();
        log_.clear();
        calls_ = 0;
    }
    // Returns a copy under the lock, so callers can iterate while delivery continues.
    std::vector<Entry> log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }
    // Side 0's entries are the frames side 0 transmitted, which is what the golden and
    // flow-control tests inspect.
    std::vector<Entry> framesOf(int side) const {
        std::vector<Entry> out;
        for (const auto& e : log()) {
            if (e.side == side) {
                out.push_back(e);
            }
        }
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::deque<Entry> queue_;
    std::vector<Entry> log_;
    size_t calls_ = 0;
    bool delivering_ = false;
};

// What one endpoint reported through its events.
struct Seen {
    std::vector<Bytes> received;
    std::vector<bool> paddingError;
    std::vector<bool> fd;
    // The total lengths announced by received first frames, one entry per firstFrame event.
    std::vector<uint32_t> firstFrames;
    // Pairs of the tag given to send() and the outcome, in completion order.
    std::vector<std::pair<uint64_t, SendResult>> sent;
    std::vector<ReceiveError> failures;
    std::vector<size_t> receivedAt; // when, among the events of both sides
    // An ordinal from the same counter as receivedAt, shared by both sides, so a receive on one
    // side and a send completion on the other can be ordered.
    std::vector<size_t> sentAt;
};

class IsotpTest : public ::testing::Test {
protected:
    void TearDown() override {
        scheduler.stop(); // no timer runs while the rest goes away
        for (auto& e : bus.ends) {
            if (e) {
                e->close();
            }
        }
    }

    // tester and ecu mirror each other: each one's txId is the other's rxId.
    static Addressing tester() { return {.txId = 0x7E0, .rxId = 0x7E8}; }
    static Addressing ecu() { return {.txId = 0x7E8, .rxId = 0x7E0}; }

    // Wires every event into record() for this side, and transmit into the bus under this side's
    // number. It replaces any endpoint already in bus.ends[side], and the Endpoint shares the
    // fixture's scheduler for its timers.
    std::shared_ptr<Endpoint> make(int side, Addressing a, Settings s = {}) {
        Events ev;
        ev.transmit = [this, side](std::span<const BusFrame> f) { bus.transmit(side, f); };
        ev.firstFrame = [this, side](uint32_t n) {
            record([&](Seen& x) { x.firstFrames.push_back(n); }, side);
        };
        ev.received = [this, side](Bytes p, bool padErr, bool fd) {
            record(
                [&](Seen& x) {
                    x.received.push_back(std::move(p));
                    x.paddingError.push_back(padErr);
                    x.fd.push_back(fd);
                },
                side);
        };
        ev.sent = [this, side](uint64_t t, SendResult r) {
            record([&](Seen& x) { x.sent.emplace_back(t, r); }, side);
        };
        ev.receiveFailed = [this, side](ReceiveError e) {
            record([&](Seen& x) { x.failures.push_back(e); }, side);
        };
        bus.ends[side] = std::make_shared<Endpoint>(scheduler, a, s, std::move(ev));
        return bus.ends[side];
    }

    // Each event adds at most one entry to received or sent. Comparing those sizes with the
    // ordinal vectors therefore assigns exactly one ordinal to the new entry. Waiters are notified
    // after the lock is released.
    template <typename F> void record(F f, int side) {
        {
            std::lock_guard lock(mutex_);
            f(seen_[side]);
            if (seen_[side].received.size() > seen_[side].receivedAt.size()) {
                seen_[side].receivedAt.push_back(events_++);
            }
            if (seen_[side].sent.size() > seen_[side].sentAt.size()) {
                seen_[side].sentAt.push_back(events_++);
            }
        }
        changed_.notify_all();
    }
    // Waits (bounded) until the side's record satisfies `ready`; returns a copy of it.
    template <typename P> Seen waitFor(int side, P ready) {
        std::unique_lock lock(mutex_);
        // A timeout is recorded as a test failure, but the current copy is still returned so the
        // caller's checks run and report what did arrive.
        EXPECT_TRUE(changed_.wait_for(lock, 5s, [&] { return ready(seen_[side]); })) << "side " << side;
        return seen_[side];
    }
    // Takes a snapshot without waiting. It is used where the events must already have happened
    // synchronously, such as after close().
    Seen seen(int side) {
        std::lock_guard lock(mutex_);
        return seen_[side];
    }
    // A peer script that answers every first frame with the given flow-control frames.
    void answerFirstFrames(std::vector<Bytes> flowControl, size_t pciAt = 0) {
        bus.peer = [this, flowControl, pciAt](const BusFrame& f) {
            // The high nibble of the PCI byte is 1 for a first frame. pciAt is 1 under extended
            // addressing, and the length check keeps the read inside the frame. Replies go through
            // inject's default id, so they target tester addressing. 0x30 means continue, 0x31
            // wait and 0x32 overflow.
            if (f.length > pciAt && (f.data[pciAt] >> 4) == 1) {
                for (const auto& fc : flowControl) {
                    bus.inject(fc);
                }
            }
        };
    }

    Scheduler scheduler;
    TestBus bus;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Indexed by side, like bus.ends.
    std::array<Seen, 2> seen_;
    size_t events_ = 0;
};

// Tests for a high nibble of 2, the consecutive-frame PCI type.
bool isConsecutive(const BusFrame& f, size_t pciAt) {
    return (f.data[pciAt] >> 4) == 2;
}

// ---------------------------------------------------------------------------------------------
// The frames a message becomes, byte for byte.

struct GoldenCase {
    const char* name;
    Addressing addressing;
    Settings settings;
    // Payload length; the payload is counting(size).
    size_t size;
    std::optional<uint8_t> peerAddress; // extended addressing of the peer's flow control
    std::vector<std::string> frames;    // first frames of side 0, as hex
    uint8_t flags = 0;                  // flags every frame carries
};

// Each case sends one message from side 0 and compares the leading frames byte for byte. For
// example, "10 10 07 00 01 02 03 04" is address byte 0x10, then first-frame PCI 10 07 for 7 bytes,
// then 5 data bytes. "10 00 00 00 13 88" is the escape form carrying 0x1388 = 5000. "00 09" is the
// CAN FD single-frame escape for 9 bytes: 11 bytes in all, rounded up to a 12-byte frame.
TEST_F(IsotpTest, MessagesBecomeTheFramesOfTheLayouts) {
    // Side 0 prefixes its frames with 0x10 and accepts only peer frames that start with 0xF1.
    const Addressing ext{.txId = 0x6F1, .rxId = 0x6F2, .txAddressByte = 0x10, .rxAddressByte = 0xF1};
    const Addressing id29{.txId = 0x18DA10F1, .rxId = 0x18DAF110, .extendedId = true};
    Settings padded;
    padded.pad = true;
    padded.padValue = 0xAA;
    Settings fd;
    fd.fd = true;
    Settings fdBrs = fd;
    fdBrs.bitRateSwitch = true;
    fdBrs.fdDataLength = 16;
    const std::vector<GoldenCase> cases = {
        {"single", tester(), {}, 3, {}, {"03 00 01 02"}},
        {"single, padded", tester(), padded, 3, {}, {"03 00 01 02 AA AA AA AA"}},
        {"single, 7 bytes", tester(), {}, 7, {}, {"07 00 01 02 03 04 05 06"}},
        {"first and consecutive", tester(), {}, 8, {}, {"10 08 00 01 02 03 04 05", "21 06 07"}},
        {"consecutive, padded",
         tester(),
         padded,
         14,
         {},
         {"10 0E 00 01 02 03 04 05", "21 06 07 08 09 0A 0B 0C", "22 0D AA AA AA AA AA AA"}},
        {"4095 bytes", tester(), {}, 4095, {}, {"1F FF 00 01 02 03 04 05"}},
        {"escape first frame on classic CAN", tester(), {}, 5000, {}, {"10 00 00 00 13 88 00 01"}},
        {"extended addressing, single", ext, {}, 6, {}, {"10 06 00 01 02 03 04 05"}},
        {"extended addressing, segmented", ext, {}, 7, 0xF1, {"10 10 07 00 01 02 03 04", "10 21 05 06"}},
        {"29-bit", id29, {}, 2, {}, {"02 00 01"}, BusFrame::kExtended},
        {"CAN FD, classic single frame", tester(), fd, 7, {}, {"07 00 01 02 03 04 05 06"}, BusFrame::kFd},
        {"CAN FD single frame, rounded up",
         tester(),
         fd,
         9,
         {},
         {"00 09 00 01 02 03 04 05 06 07 08 00"},
         BusFrame::kFd},
        {"CAN FD, 16-byte frames, bit-rate switch",
         tester(),
         fdBrs,
         20,
         {},
         {"10 14 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D", "21 0E 0F 10 11 12 13"},
         BusFrame::kFd | BusFrame::kBitRateSwitch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bus.reset();
        seen_ = {};
        // Under extended addressing the PCI follows the address byte.
        const size_t pciAt = c.addressing.txAddressByte ? 1 : 0;
        // Flow status continue, block size 0 (no limit), STmin 0. The peer's address byte goes in
        // front when the case uses extended addressing.
        Bytes fc{0x30, 0, 0};
        if (c.peerAddress) {
            fc.insert(fc.begin(), *c.peerAddress);
        }
        // The reply goes to side 0's rxId. Only the 29-bit flag of the case is kept, so the flow
        // control is a classic frame even in the CAN FD cases.
        bus.peer = [this, fc, pciAt, rx = c.addressing.rxId, fl = c.flags](const BusFrame& f) {
            if ((f.data[pciAt] >> 4) == 1) {
                bus.inject(fc, rx, fl & BusFrame::kExtended);
            }
        };
        make(0, c.addressing, c.settings)->send(counting(c.size), 1);
        const auto s = waitFor(0, [](const Seen& x) { return !x.sent.empty(); });
        EXPECT_EQ(s.sent.at(0).second, SendResult::Done);
        const auto frames = bus.framesOf(0);
        // Long messages list only their leading frames, so later frames are not compared.
        ASSERT_GE(frames.size(), c.frames.size());
        for (size_t i = 0; i < c.frames.size(); ++i) {
            EXPECT_EQ(hex(frames[i].frame.payload()), c.frames[i]) << "frame " << i;
            EXPECT_EQ(frames[i].frame.id, c.addressing.txId);
            EXPECT_EQ(frames[i].frame.flags, c.flags) << "frame " << i;
        }
    }
}

TEST_F(IsotpTest, CanFdEscapeFirstFrameCarriesThe32BitLength) {
    Settings fd;
    fd.fd = true;
    answerFirstFrames({{0x30, 0, 0}});
    make(0, tester(), fd)->send(counting(4124), 1);
    waitFor(0, [](const Seen& x) { return !x.sent.empty(); });
    const auto frames = bus.framesOf(0);
    ASSERT_FALSE(frames.empty());
    // The escape first frame fills the largest CAN FD frame, 64 bytes.
    EXPECT_EQ(frames[0].frame.length, 64);
    // 0x101C is 4124. The 10 00 prefix marks the 32-bit length form, which leaves 58 data bytes
    // after the 6 header bytes.
    EXPECT_EQ(hex(frames[0].frame.payload().first(8)), "10 00 00 00 10 1C 00 01");
    // 58 bytes in the first frame, 63 in each consecutive one: 65 of them, the last with 34 bytes
    // (35 with its header, rounded up to a 48-byte frame).
    ASSERT_EQ(frames.size(), 66u);
    EXPECT_EQ(frames.back().frame.length, 48);
    EXPECT_EQ(hex(frames.back().frame.payload().first(2)), "21 FA"); // 65th frame: sequence 1, byte 4090
}

// ---------------------------------------------------------------------------------------------
// Two endpoints: what one sends, the other gets whole.

struct RoundTrip {
    const char* name;
    size_t size;
    bool fd = false;
    bool extendedAddressing = false;
    bool id29 = false;
};

TEST_F(IsotpTest, MessagesOfEverySizeArriveWhole) {
    const std::vector<RoundTrip> cases = {
        {"1 byte", 1},
        {"7 bytes", 7},
        {"8 bytes", 8},
        {"4095 bytes", 4095},
        {"escape length on classic CAN", 4200},
        {"extended addressing, 6 bytes", 6, false, true},
        {"extended addressing, 7 bytes", 7, false, true},
        {"extended addressing, 4095 bytes", 4095, false, true},
        {"29-bit, 300 bytes", 300, false, false, true},
        {"CAN FD 62 bytes", 62, true},
        {"CAN FD 63 bytes", 63, true},
        {"CAN FD 4124 bytes", 4124, true},
        {"CAN FD, extended addressing, 29-bit, 5000 bytes", 5000, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bus.reset();
        seen_ = {};
        Addressing a = tester();
        Addressing b = ecu();
        if (c.extendedAddressing) {
            // The address bytes are crossed, so each side's tx byte is the other's rx byte.
            a.txAddressByte = b.rxAddressByte = 0x10;
            a.rxAddressByte = b.txAddressByte = 0xF1;
        }
        a.extendedId = b.extendedId = c.id29;
        Settings s;
        s.fd = c.fd;
        make(0, a, s);
        make(1, b, s);
        const Bytes payload = counting(c.size);
        bus.ends[0]->send(payload, 42);
        const auto got = waitFor(1, [](const Seen& x) { return !x.received.empty(); });
        const auto sent = waitFor(0, [](const Seen& x) { return !x.sent.empty(); });
        ASSERT_EQ(got.received.size(), 1u);
        EXPECT_EQ(got.received.at(0), payload);
        EXPECT_EQ(got.fd.at(0), c.fd);
        EXPECT_FALSE(got.paddingError.at(0));
        // A classic single frame holds 7 bytes, or 6 behind an address byte. The CAN FD escape
        // single frame holds 62, or 61. For example, 7 bytes with extended addressing gives 7 > 6,
        // so the message is segmented, while 62 FD bytes is not.
        const bool segmented = c.size > (c.fd ? 62u - c.extendedAddressing : 7u - c.extendedAddressing);
        EXPECT_EQ(got.firstFrames,
                  segmented ? std::vector<uint32_t>{uint32_t(c.size)} : std::vector<uint32_t>{});
        EXPECT_EQ(sent.sent, (std::vector<std::pair<uint64_t, SendResult>>{{42, SendResult::Done}}));
        EXPECT_LT(got.receivedAt.at(0), sent.sentAt.at(0)) << "a message ends after its last frame went out";
        // Sequence numbers count 1..15, then 0 again.
        const size_t pciAt = c.extendedAddressing ? 1 : 0;
        // Masking with 0x0F makes the 16th consecutive frame expect sequence 0.
        unsigned expected = 1;
        for (const auto& e : bus.framesOf(0)) {
            if (isConsecutive(e.frame, pciAt)) {
                ASSERT_EQ(e.frame.data[pciAt] & 0x0F, expected & 0x0F);
                ++expected;
            }
        }
    }
}

TEST_F(IsotpTest, MessagesGoOutOneAfterAnotherInOrder) {
    make(0, tester());
    make(1, ecu());
    for (uint64_t t = 1; t <= 4; ++t) {
        // Sizes 30, 60, 90 and 120 are all segmented, so each must wait for the one before it to
        // finish. The tags 1..4 check that the completions come in the same order.
        bus.ends[0]->send(counting(t * 30), t);
    }
    const auto got = waitFor(1, [](const Seen& x) { return x.received.size() == 4; });
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(got.received.at(i), counting((i + 1) * 30));
    }
    const auto s = waitFor(0, [](const Seen& x) { return x.sent.size() == 4; });
    for (uint64_t t = 1; t <= 4; ++t) {
        EXPECT_EQ(s.sent.at(t - 1), std::make_pair(t, SendResult::Done));
    }
}

// ---------------------------------------------------------------------------------------------
// Flow control.

TEST_F(IsotpTest, BlockSizeOfTheReceiverIsHonoured) {
    Settings receiver;
    receiver.blockSize = 3;
    make(0, tester());
    make(1, ecu(), receiver);
    // 76 bytes: 6 in the first frame, then 70 in ten 7-byte consecutive frames.
    bus.ends[0]->send(counting(6 + 7 * 10), 1); // 10 consecutive frames
    waitFor(0, [](const Seen& x) { return !x.sent.empty(); });
    std::string pattern;
    for (const auto& e : bus.log()) {
        // S is side 0's first frame, F any frame from side 1 (flow control) and c a consecutive
        // frame. With block size 3, ten frames split as 3, 3, 3 and 1, each block opened by a flow
        // control.
        pattern += e.side == 1 ? 'F' : ((e.frame.data[0] >> 4) == 1 ? 'S' : 'c');
    }
    EXPECT_EQ(pattern, "SFcccFcccFcccFc");
    EXPECT_EQ(hex(bus.framesOf(1)[0].frame.payload()), "30 03 00");
}

TEST_F(IsotpTest, BlockSizeAndStMinOverridesReplaceThePeers) {
    Settings sender;
    sender.blockSizeTx = 2;
    sender.stMinTx = 0;
    Settings receiver;
    receiver.blockSize = 0;
    receiver.stMin = 50; // would space frames 50 ms apart
    make(0, tester(), sender);
    // The peer's flow control asks for no block limit and 50 ms spacing. Because the sender's
    // overrides impose blocks of 2, the peer also answers the frame with sequence 2, the end of
    // the first block.
    bus.peer = [this](const BusFrame& f) {
        if ((f.data[0] >> 4) == 1 || f.data[0] == 0x22) {
            bus.inject({0x30, 0, 50});
        }
    };
    // 34 bytes: a first frame plus four consecutive frames, so two blocks of two.
    bus.ends[0]->send(counting(6 + 7 * 4), 1);
    waitFor(0, [](const Seen& x) { return !x.sent.empty(); });
    // Two frames a block, each block in one transmit call (STmin 0).
    const auto frames = bus.framesOf(0);
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[1].call, frames[2].call);
    EXPECT_EQ(frames[3].call, frames[4].call);
    EXPECT_NE(frames[2].call, frames[3].call);
    EXPECT_EQ(seen(0).sent.at(0).second, SendResult::Done);
}

TEST_F(IsotpTest, StMinSpacesConsecutiveFramesAndZeroSendsThemTogether) {
    struct Case {
        uint8_t stMin;
        std::chrono::microseconds gap;
    };
    // 0xF5 falls in the 0xF1..0xF9 range of hundreds of microseconds, so it means 500 µs; 8 means
    // 8 ms.
    for (const Case c : {Case{0, 0us}, Case{0xF5, 500us}, Case{8, 8ms}}) {
        SCOPED_TRACE(int(c.stMin));
        bus.reset();
        seen_ = {};
        Settings receiver;
        receiver.stMin = c.stMin;
        make(0, tester());
        make(1, ecu(), receiver);
        // 41 bytes give five consecutive frames after the 6-byte first frame.
        bus.ends[0]->send(counting(6 + 7 * 5), 1);
        waitFor(1, [](const Seen& x) { return !x.received.empty(); });
        std::vector<TestBus::Entry> cf;
        for (const auto& e : bus.framesOf(0)) {
            if (isConsecutive(e.frame, 0)) {
                cf.push_back(e);
            }
        }
        ASSERT_EQ(cf.size(), 5u);
        for (size_t i = 1; i < cf.size(); ++i) {
            if (c.stMin == 0) {
                EXPECT_EQ(cf[i].call, cf[0].call) << "one batch";
            } else {
                EXPECT_NE(cf[i].call, cf[i - 1].call);
                // at is the time each frame was handed to the bus, so this checks the spacing the
                // sender chose, not time on a wire.
                EXPECT_GE(cf[i].at - cf[i - 1].at, c.gap) << "frame " << i;
            }
        }
    }
}

TEST_F(IsotpTest, StMinValuesMapToTheirDurations) {
    EXPECT_EQ(stMinDuration(0), 0us);
    EXPECT_EQ(stMinDuration(0x7F), 127ms);
    EXPECT_EQ(stMinDuration(0xF1), 100us);
    EXPECT_EQ(stMinDuration(0xF9), 900us);
    // Reserved values map to the longest defined gap, 127 ms.
    for (uint8_t reserved : {0x80, 0xF0, 0xFA, 0xFF}) {
        EXPECT_EQ(stMinDuration(reserved), 127ms) << int(reserved);
    }
}

TEST_F(IsotpTest, WaitFramesUpToTheLimitAreAccepted) {
    struct Case {
        int waits;
        uint8_t waitFrameMax;
        SendResult result;
    };
    // waitFrameMax counts the wait frames tolerated, so a limit of 0 fails on the first wait, and
    // 3 waits against a limit of 2 fail too.
    for (const Case c : {Case{0, 0, SendResult::Done}, Case{2, 2, SendResult::Done},
                         Case{3, 2, SendResult::TooManyWaits}, Case{1, 0, SendResult::TooManyWaits}}) {
        SCOPED_TRACE(c.waits);
        bus.reset();
        seen_ = {};
        // The wait flow controls come first, then one continue; all of them are injected in answer
        // to the first frame.
        std::vector<Bytes> answer(static_cast<size_t>(c.waits), Bytes{0x31, 0, 0});
        answer.push_back({0x30, 0, 0});
        answerFirstFrames(answer);
        Settings s;
        s.waitFrameMax = c.waitFrameMax;
        make(0, tester(), s)->send(counting(20), 7);
        const auto x = waitFor(0, [](const Seen& v) { return !v.sent.empty(); });
        EXPECT_EQ(x.sent.at(0), std::make_pair(uint64_t{7}, c.result));
        // 20 bytes make a first frame plus two consecutive frames. A failed send stops after the
        // first frame.
        EXPECT_EQ(bus.framesOf(0).size(), c.result == SendResult::Done ? 3u : 1u);
    }
}

TEST_F(IsotpTest, OverflowEndsTheMessageOnBothSides) {
    // The peer refuses outright.
    answerFirstFrames({{0x32, 0, 0}});
    make(0, tester())->send(counting(100), 1);
    EXPECT_EQ(waitFor(0, [](const Seen& x) { return !x.sent.empty(); }).sent.at(0).second,
              SendResult::Overflow);
    EXPECT_EQ(bus.framesOf(0).size(), 1u);

    // A receiver answers a message longer than it takes with overflow and reports nothing.
    bus.reset();
    seen_ = {};
    Settings small;
    // One byte short of the 100-byte message, so the first frame's announced length is refused.
    small.maxReceiveLength = 99;
    make(0, tester());
    make(1, ecu(), small);
    bus.ends[0]->send(counting(100), 2);
    EXPECT_EQ(waitFor(0, [](const Seen& x) { return !x.sent.empty(); }).sent.at(0).second,
              SendResult::Overflow);
    EXPECT_EQ(hex(bus.framesOf(1).at(0).frame.payload()), "32 00 00");
    EXPECT_TRUE(seen(1).firstFrames.empty());
    EXPECT_TRUE(seen(1).received.empty());
}

// ---------------------------------------------------------------------------------------------
// Time-outs, broken sequences, closing.

TEST_F(IsotpTest, MissingFlowControlTimesOutAndTheNextMessageStillGoes) {
    Settings s;
    // N_Bs of 30 ms bounds the wait for a flow control after the first frame.
    s.nBs = 30ms;
    bus.peer = [](const BusFrame&) {}; // never answers
    auto a = make(0, tester(), s);
    a->send(counting(20), 1);
    a->send(counting(3), 2);
    const auto x = waitFor(0, [](const Seen& v) { return v.sent.size() == 2; });
    EXPECT_EQ(x.sent.at(0), std::make_pair(uint64_t{1}, SendResult::FlowControlTimeout));
    EXPECT_EQ(x.sent.at(1), std::make_pair(uint64_t{2}, SendResult::Done));
    const auto frames = bus.framesOf(0);
    // The timed-out message left only its first frame; the next message went as a single frame.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(hex(frames[1].frame.payload()), "03 00 01 02");
}

TEST_F(IsotpTest, WaitFramesRestartTheFlowControlTimeout) {
    Settings s;
    // The waits arrive 25 ms apart, under the 60 ms N_Bs, but the continue comes at 125 ms, well
    // past 60 ms from the first frame. The send can only finish if every wait frame restarts the
    // timer.
    s.nBs = 60ms;
    s.waitFrameMax = 10;
    make(0, tester(), s);
    bus.peer = [this](const BusFrame& f) {
        if ((f.data[0] >> 4) == 1) {
            // Wait frames every 25 ms for 100 ms: each keeps the message alive.
            for (int i = 1; i <= 4; ++i) {
                scheduler.after(std::chrono::milliseconds(25 * i), [this] { bus.inject({0x31, 0, 0}); });
            }
            scheduler.after(125ms, [this] { bus.inject({0x30, 0, 0}); });
        }
    };
    bus.ends[0]->send(counting(20), 1);
    EXPECT_EQ(waitFor(0, [](const Seen& x) { return !x.sent.empty(); }).sent.at(0).second, SendResult::Done);
}

TEST_F(IsotpTest, MissingConsecutiveFrameEndsTheReception) {
    Settings s;
    s.nCr = 30ms;
    make(0, ecu(), s);
    // A first frame announcing 0x14 = 20 bytes with 6 of them, sent to the ECU's rxId 0x7E0; no
    // consecutive frame follows within N_Cr.
    bus.inject({0x10, 0x14, 0, 1, 2, 3, 4, 5}, 0x7E0);
    waitFor(0, [](const Seen& x) { return !x.failures.empty(); });
    EXPECT_EQ(seen(0).failures, std::vector<ReceiveError>{ReceiveError::Timeout});
    EXPECT_EQ(seen(0).firstFrames, std::vector<uint32_t>{20});
    EXPECT_EQ(hex(bus.framesOf(0).at(0).frame.payload()), "30 00 00");
    // A late consecutive frame is not taken; a new message is.
    bus.inject({0x21, 6, 7, 8, 9, 10, 11, 12}, 0x7E0);
    bus.inject({0x02, 0x3E, 0x00}, 0x7E0);
    const auto x = waitFor(0, [](const Seen& v) { return !v.received.empty(); });
    EXPECT_EQ(x.received, std::vector<Bytes>{Bytes({0x3E, 0x00})});
}

TEST_F(IsotpTest, WrongSequenceNumberEndsTheReception) {
    make(0, ecu());
    bus.inject({0x10, 0x14, 0, 1, 2, 3, 4, 5}, 0x7E0);
    bus.inject({0x21, 6, 7, 8, 9, 10, 11, 12}, 0x7E0);
    // Sequence 3 arrives where 2 is expected. The correct 0x22 that follows does not revive the
    // message, which stays unreported.
    bus.inject({0x23, 13, 14, 15, 16, 17, 18, 19}, 0x7E0);
    bus.inject({0x22, 13, 14, 15, 16, 17, 18, 19}, 0x7E0);
    const auto x = waitFor(0, [](const Seen& v) { return !v.failures.empty(); });
    EXPECT_EQ(x.failures, std::vector<ReceiveError>{ReceiveError::WrongSequence});
    EXPECT_TRUE(seen(0).received.empty());
}

TEST_F(IsotpTest, CloseAbortsWhatIsUnderWayAndIgnoresLaterFrames) {
    // The silent peer keeps message 1 waiting for flow control and message 2 queued behind it. The
    // outcomes are read without waiting, so close() must report both Aborted before it returns.
    bus.peer = [](const BusFrame&) {};
    auto a = make(0, tester());
    a->send(counting(20), 1);
    a->send(counting(3), 2);
    a->close();
    const auto x = seen(0);
    EXPECT_EQ(x.sent, (std::vector<std::pair<uint64_t, SendResult>>{{1, SendResult::Aborted},
                                                                    {2, SendResult::Aborted}}));
    bus.inject({0x30, 0, 0});
    EXPECT_EQ(bus.framesOf(0).size(), 1u) << "no consecutive frame after close";
    a->send(counting(3), 3);
    EXPECT_EQ(seen(0).sent.back(), std::make_pair(uint64_t{3}, SendResult::Aborted));
}

// ---------------------------------------------------------------------------------------------
// Addressing and padding on reception.

TEST_F(IsotpTest, OnlyThePeersFramesAreTaken) {
    const Addressing ext{.txId = 0x6F1, .rxId = 0x6F2, .txAddressByte = 0x10, .rxAddressByte = 0xF1};
    struct Case {
        const char* name;
        BusFrame frame;
        bool taken;
    };
    // Each frame is address byte, PCI 01 (single frame, 1 byte) and data 0x55. It is taken only
    // when identifier, address byte and 29-bit flag all match ext.
    const std::vector<Case> cases = {
        {"its identifier and address byte", frameOf(0x6F2, {0xF1, 0x01, 0x55}), true},
        {"another address byte", frameOf(0x6F2, {0xF2, 0x01, 0x55}), false},
        {"another identifier", frameOf(0x6F3, {0xF1, 0x01, 0x55}), false},
        {"the same number as a 29-bit identifier", frameOf(0x6F2, {0xF1, 0x01, 0x55}, BusFrame::kExtended),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen_ = {};
        // A fresh endpoint on side 1 for each case; onFrame returns whether the frame was taken.
        auto e = make(1, ext);
        EXPECT_EQ(e->onFrame(c.frame), c.taken);
        EXPECT_EQ(seen(1).received.size(), c.taken ? 1u : 0u);
    }
    seen_ = {};
    auto id29 = make(1, {.txId = 0x18DAF110, .rxId = 0x18DA10F1, .extendedId = true});
    // The same number without the extended flag is an 11-bit identifier, so it is refused.
    EXPECT_FALSE(id29->onFrame(frameOf(0x18DA10F1, {0x01, 0x55})));
    EXPECT_TRUE(id29->onFrame(frameOf(0x18DA10F1, {0x01, 0x55}, BusFrame::kExtended)));
    EXPECT_EQ(seen(1).received, std::vector<Bytes>{Bytes{0x55}});
}

TEST_F(IsotpTest, ShortFramesAreAPaddingErrorWhenPaddingIsAskedFor) {
    struct Case {
        const char* name;
        bool pad;
        std::vector<Bytes> frames;
        bool paddingError;
    };
    // With padding asked for, every frame must be 8 bytes long. The first frame announces 9 bytes,
    // 6 of which it carries, and the last 3 arrive in the consecutive frame, short or padded with
    // zeros.
    const std::vector<Case> cases = {
        {"padded single frame", true, {{0x02, 0x3E, 0x00, 0, 0, 0, 0, 0}}, false},
        {"short single frame", true, {{0x02, 0x3E, 0x00}}, true},
        {"short single frame, no padding asked", false, {{0x02, 0x3E, 0x00}}, false},
        {"short last consecutive frame", true, {{0x10, 0x09, 0, 1, 2, 3, 4, 5}, {0x21, 6, 7, 8}}, true},
        {"padded last consecutive frame",
         true,
         {{0x10, 0x09, 0, 1, 2, 3, 4, 5}, {0x21, 6, 7, 8, 0, 0, 0, 0}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bus.reset();
        seen_ = {};
        Settings s;
        s.pad = c.pad;
        make(0, ecu(), s);
        for (const auto& f : c.frames) {
            bus.inject(f, 0x7E0);
        }
        const auto x = waitFor(0, [](const Seen& v) { return !v.received.empty(); });
        EXPECT_EQ(x.paddingError.at(0), c.paddingError);
    }
    // The flow control of a receiver that pads is padded too.
    EXPECT_EQ(hex(bus.framesOf(0).at(0).frame.payload()), "30 00 00 00 00 00 00 00");
}

// ---------------------------------------------------------------------------------------------
// On the simulated bus in wire time: the bus thread delivers and confirms, the Scheduler spaces.

// An endpoint as a node of the bus; it remembers when each of its frames ended on the wire.
class EndpointNode final : public BusNode {
public:
    std::shared_ptr<Endpoint> endpoint;
    std::vector<BusFrame> sent; // bus thread only, read after the message ended
    // Forwards straight to the endpoint; the bus thread calls this for frames from other nodes.
    void onFrame(const BusFrame& f) override { endpoint->onFrame(f); }
    // The frame is recorded before the endpoint learns of it, so a.sent holds frames in the order
    // they ended on the wire.
    void onSent(const BusFrame& f) override {
        sent.push_back(f);
        endpoint->onSent(f);
    }
};

TEST_F(IsotpTest, WireTimeCarriesMessagesWholeAndSpacesFramesByStMin) {
    struct Case {
        const char* name;
        size_t size;
        uint8_t blockSize;
        uint8_t stMin;
    };
    for (const auto& c : {Case{"4095 bytes, no spacing", 4095, 0, 0},
                          Case{"300 bytes, STmin 2 ms, blocks of 4", 300, 4, 2}}) {
        SCOPED_TRACE(c.name);
        seen_ = {};
        // In wire-time mode the bus thread delivers and confirms frames, and the endpoints' STmin
        // spacing runs on the fixture's scheduler.
        CanBus wire(BusSetup{.timing = BusTimingMode::WireTime});
        EndpointNode a;
        EndpointNode b;
        const auto events = [&](int side, EndpointNode& node) {
            Events ev;
            // Passing the node tells the bus which node transmitted, so that node gets onSent and
            // not onFrame.
            ev.transmit = [&wire, &node](std::span<const BusFrame> f) { wire.transmit(f, &node); };
            ev.received = [this, side](Bytes p, bool, bool) {
                record([&](Seen& x) { x.received.push_back(std::move(p)); }, side);
            };
            ev.sent = [this, side](uint64_t t, SendResult r) {
                record([&](Seen& x) { x.sent.emplace_back(t, r); }, side);
            };
            return ev;
        };
        Settings receiver;
        receiver.blockSize = c.blockSize;
        receiver.stMin = c.stMin;
        a.endpoint = std::make_shared<Endpoint>(scheduler, tester(), Settings{}, events(0, a));
        b.endpoint = std::make_shared<Endpoint>(scheduler, ecu(), receiver, events(1, b));
        wire.attach(a);
        wire.attach(b);
        a.endpoint->send(counting(c.size), 1);
        const auto got = waitFor(1, [](const Seen& x) { return !x.received.empty(); });
        EXPECT_EQ(got.received.at(0), counting(c.size));
        EXPECT_EQ(waitFor(0, [](const Seen& x) { return !x.sent.empty(); }).sent.at(0).second,
                  SendResult::Done);
        // The bus is stopped before the endpoints are closed, so no delivery reaches a closed
        // endpoint and a.sent is no longer written while it is read.
        wire.stop();
        a.endpoint->close();
        b.endpoint->close();
        // Each consecutive frame after the first of a block started at least STmin after the one
        // before it ended.
        std::vector<BusFrame> cf;
        for (const auto& f : a.sent) {
            if (isConsecutive(f, 0)) {
                cf.push_back(f);
            }
        }
        // The number of 7-byte consecutive frames after a 6-byte first frame, rounded up: 4095
        // gives 585, and 300 gives 42.
        ASSERT_EQ(cf.size(), (c.size - 6 + 6) / 7);
        if (c.stMin > 0) {
            for (size_t i = 1; i < cf.size(); ++i) {
                const auto gap = cf[i].time - cf[i - 1].time;
                // If time marks where each frame ended, subtracting frame i's own duration, as
                // canWireTime gives it, leaves its start. The gap between end times must therefore
                // cover STmin plus that duration.
                EXPECT_GE(gap, std::chrono::milliseconds(c.stMin) + canWireTime(cf[i], 500000, 2000000)) << i;
            }
        }
    }
}

} // namespace
