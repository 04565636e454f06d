// ISO 15765 modules through the VNI link: a CAN module on the same bus plays the ECU with raw
// frames and hears what the ISO 15765 module puts on the bus; the records come in batches.
#include <deque>

#include "can_fixture.h"
#include "iso15765_request.h"

using namespace hx::engine::test;
using hx::wire::Bytes;

namespace {

// Module types passed to openCan: the classic ISO 15765 module and the CAN FD one.
constexpr uint8_t kIsoType = 8;
constexpr uint8_t kIsoFdType = 10;
// Command codes sent to a module through ok() and refused(); the tests also write Initialize as 1
// and the uninitialise command as 3 directly.
constexpr uint8_t kWrite = 5;
constexpr uint8_t kStartPeriodic = 7;
constexpr uint8_t kStopPeriodic = 9;
constexpr uint8_t kStopAllPeriodic = 11;
constexpr uint8_t kStartFilter = 13;
constexpr uint8_t kStopFilter = 15;
constexpr uint8_t kIoControl = 19;

// One record of a batch, split into its fields.
struct IsoRecord {
    // nextIso fills these fields from a record as follows: flags from byte 2, transport from byte
    // 3, time from bytes 4 to 7, and data from byte 8 on.
    uint8_t flags = 0;
    // The tests see 1 on transport messages, including confirmations and first-frame indications,
    // and 0 on raw frames and their echoes.
    uint8_t transport = 0;
    uint32_t time = 0;
    Bytes data; // identifier, address byte, payload
};

// The mode byte comes fourth and the four rate bytes follow; for the CAN FD module, openBoth
// appends a second rate.
Bytes isoInit(uint32_t rate = 500000, uint8_t mode = 1) {
    Bytes b{0, 0, 0, mode};
    hx::wire::putU32(b, rate);
    return b;
}

// Written as the hand-made filters below spell identifiers, for example 0x7E8 as 00 00 07 E8.
Bytes idBytes(uint32_t id) {
    Bytes b;
    hx::wire::putU32(b, id);
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Byte i is from + i, wrapping at 256; for example, counting(3, 0x10) gives 10 11 12, and
// counting(4096) repeats 00..FF sixteen times.
Bytes counting(size_t n, uint8_t from = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(from + i);
    }
    return b;
}

// Start filter, type 3: [3][0][options][4 or 5][pattern][mask][flow-control identifier (+ address)].
Bytes pairFilter(uint32_t rx, uint32_t tx, uint8_t options = 0, std::optional<uint8_t> rxAddress = {},
                 std::optional<uint8_t> txAddress = {}) {
    // The pattern and the mask have the same length: 4 identifier bytes, or 5 when an address byte
    // follows for extended addressing.
    const size_t m = rxAddress ? 5 : 4;
    Bytes b{3, 0, options, static_cast<uint8_t>(m)};
    b = cat({b, idBytes(rx)});
    if (rxAddress) {
        b.push_back(*rxAddress);
    }
    // An all-0xFF mask makes the pattern an exact match, so pairFilter(0x7E8, 0x7E0) yields 3 0 0
    // 4 | 00 00 07 E8 | FF FF FF FF | 00 00 07 E0.
    b.insert(b.end(), m, 0xFF);
    b = cat({b, idBytes(tx)});
    // The own-side address byte goes only after the flow-control identifier, as the extended
    // addressing test uses it.
    if (txAddress) {
        b.push_back(*txAddress);
    }
    return b;
}

// Write: [0][options][T][identifier][payload].
Bytes isoWrite(uint8_t options, uint8_t transport, uint32_t id, const Bytes& payload) {
    // A transport flag of 1 asks for a segmented transport message and 0 for one raw frame; an
    // address byte, when used, sits between identifier and payload (see the extended addressing
    // test).
    return cat({{0, options, transport}, idBytes(id), payload});
}
// Start periodic: [interval 4][the write's layout].
Bytes isoPeriodic(uint32_t intervalMs, const Bytes& write) {
    Bytes b;
    hx::wire::putU32(b, intervalMs);
    return cat({b, write});
}
Bytes canWrite(uint32_t id, const Bytes& payload) {
    // The second byte carries the frame options: the tests use 1 with 29-bit identifiers and 0x04
    // for CAN FD frames.
    return cat({{0, 0}, idBytes(id), payload});
}

class IsoModuleTest : public CanTest {
protected:
    // The 100 ms transport timeout keeps the flow-control and consecutive-frame timeout cases
    // short; without it the parser default of 1000 ms would apply.
    static constexpr std::string_view kScenario = R"(
[device]
type = usb
port = USB0
bus_statistics_ms = 0
iso15765_timeout_ms = 100
)";

    // An ISO 15765 module and a CAN module hearing every 11-bit frame on pins 6/14.
    void openBoth(uint8_t isoType = kIsoType) {
        open(kScenario);
        if (isoType == kIsoType) {
            iso = openCan(kIsoType, 1, isoInit());
            can = openCan(kCanType, 1, canInit());
        } else {
            Bytes init = isoInit();
            // The CAN FD module's Initialize takes a second rate of 2,000,000 after the first.
            hx::wire::putU32(init, 2000000);
            iso = openCan(kIsoFdType, 1, init);
            can = openCan(kCanFdType, 1, canFdInit());
        }
        // The CAN module gets its pass filter before any test traffic, so heard() can observe
        // every frame the ISO module sends.
        ok(kStartFilter, can, Bytes{1, 0, 1, 0, 0});
    }

    // The next record of the ISO 15765 module; each notification must be a well-formed batch.
    std::optional<IsoRecord> nextIso(std::chrono::milliseconds bound = 2000ms) {
        // One notification can carry several records, so the queue is drained before another
        // notification is read.
        if (pending.empty()) {
            const auto n = nextRecord(iso, bound);
            if (!n) {
                return std::nullopt;
            }
            const Bytes& d = n->raw;
            EXPECT_GE(d.size(), 2u);
            // Batch layout: a two-byte count, then that many records, each one a two-byte length
            // followed by the record bytes. For example, records of 14 and 12 bytes move `at` from
            // 2 to 18 to 32, which must equal the size.
            const size_t count = hx::wire::getU16(d, 0);
            EXPECT_GT(count, 0u) << "no empty batches";
            size_t at = 2;
            // The bound on `at` stops a count that claims too many records from reading past the
            // end of the batch.
            for (size_t i = 0; i < count && at + 2 <= d.size(); ++i) {
                const size_t len = hx::wire::getU16(d, at);
                EXPECT_LE(at + 2 + len, d.size());
                // Twelve bytes is the smallest record: 8 bytes of header plus a four-byte
                // identifier.
                EXPECT_GE(len, 12u);
                const Bytes rec(d.begin() + static_cast<ptrdiff_t>(at + 2),
                                d.begin() + static_cast<ptrdiff_t>(at + 2 + len));
                EXPECT_EQ(rec[0], 0);
                EXPECT_EQ(rec[1], 0);
                pending.push_back(
                    {rec[2], rec[3], hx::wire::getU32(rec, 4), Bytes(rec.begin() + 8, rec.end())});
                at += 2 + len;
            }
            EXPECT_EQ(at, d.size()) << "the count covers every record";
        }
        // This is reached only when the batch held no records at all.
        if (pending.empty()) {
            return std::nullopt;
        }
        auto r = pending.front();
        pending.pop_front();
        return r;
    }
    // The next frame the CAN module heard (its own echoes skipped).
    std::optional<Record> heard() {
        for (;;) {
            auto r = nextRecord(can);
            // Frames flagged 0x01 are the CAN module's echoes of its own writes, such as the ECU
            // frames the tests play, so they are skipped. A timeout returns nullopt.
            if (!r || (r->flags & 0x01) == 0) {
                return r;
            }
        }
    }
    // Nothing more from the ISO 15765 module: a raw frame written through it shows where its
    // records end (its echo must be the next record).
    void expectNoMoreIsoRecords() {
        // The marker frame gets an echo on the ISO module and also goes on the bus, so a later
        // heard() will see 0x555 first (see the overflow test).
        ASSERT_EQ(ok(kWrite, iso, isoWrite(0, 0, 0x555, {0xEE})), Bytes{});
        const auto r = nextIso();
        ASSERT_TRUE(r);
        // Any record still pending, such as a late message or a raw frame that should have been
        // blocked, arrives before the echo and fails this comparison.
        EXPECT_EQ(r->data, cat({idBytes(0x555), {0xEE}})) << "flags " << int(r->flags);
    }

    // The journal notes the event for the ISO 15765 module (bounded wait).
    bool noted(std::string_view event, size_t from) {
        // Entries before `from` are ignored, so a note from an earlier table case cannot satisfy a
        // later one; the bytes must be the ISO module's id alone.
        return engine
            ->waitForJournal(
                [&](const hx::engine::JournalEntry& e) { return e.note == event && e.bytes == Bytes{iso}; },
                2000ms, from)
            .has_value();
    }

    uint8_t iso = 0;
    uint8_t can = 0;
    std::deque<IsoRecord> pending;
};

TEST_F(IsoModuleTest, RequestsOutsideTheLayoutsGetTheErrorReply) {
    open(kScenario);
    // Opening fails for resource 4 of the CAN FD module.
    EXPECT_FALSE(vni().openModule(kIsoFdType, 4)) << "resource 4 of the CAN FD module has no pins";
    const uint8_t m = *vni().openModule(kIsoType, 2);
    // Command 1 with the CAN module's init layout is refused, as is a write before any Initialize.
    EXPECT_TRUE(refused(1, m, canInit())) << "the raw CAN identifier mode";
    EXPECT_TRUE(refused(kWrite, m, isoWrite(0, 1, 0x7E0, {1}))) << "before Initialize";
    ok(1, m, isoInit(500000, 7));
    // Filter replies start with the handle, which is never 0; later cases use pair + 1 as a handle
    // that does not exist.
    const uint8_t pair = ok(kStartFilter, m, pairFilter(0x7E8, 0x7E0)).at(0);
    EXPECT_NE(pair, 0);
    struct Case {
        const char* name;
        uint8_t command;
        Bytes data;
    };
    // A single frame needs no pair (see the single-frame test), but a write of 8 bytes has to be
    // segmented, so the identifier needs one.
    const std::vector<Case> cases = {
        {"segmented write without a pair", kWrite, isoWrite(0, 1, 0x7E1, counting(8))},
        {"empty transport message", kWrite, isoWrite(0, 1, 0x7E0, {})},
        {"4096 bytes on classic CAN", kWrite, isoWrite(0, 1, 0x7E0, counting(4096))},
        {"raw frame of 9 bytes", kWrite, isoWrite(0, 0, 0x7E0, counting(9))},
        {"CAN FD option on the classic module", kWrite, isoWrite(0x10, 1, 0x7E0, {1})},
        {"11-bit identifier above 0x7FF", kWrite, isoWrite(0, 1, 0x800, {1})},
        {"a second pair for the same remote side", kStartFilter, pairFilter(0x7E8, 0x7E1)},
        {"pair without its flow-control identifier", kStartFilter,
         Bytes{3, 0, 0, 4, 0, 0, 7, 0xE8, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"filter type 4", kStartFilter, Bytes{4, 0, 0, 1, 0, 0}},
        {"block size for no pair", kIoControl, Bytes{5, 8, static_cast<uint8_t>(pair + 1)}},
        {"block size without its pair", kIoControl, Bytes{5, 8}},
        {"BS_TX above one byte", kIoControl, Bytes{7, 0x01, 0x00, pair}},
        {"STMIN_TX outside 0..0xFF and 0x8000..0x80FF", kIoControl, Bytes{8, 0x81, 0x00, pair}},
        {"data-phase rate on the classic module", kIoControl, Bytes{13, 0, 0x1E, 0x84, 0x80}},
        {"unknown code", kIoControl, Bytes{11, 0}},
        {"stop of an unknown handle", kStopFilter, Bytes{static_cast<uint8_t>(pair + 1)}},
        {"periodic transport message longer than one frame", kStartPeriodic,
         isoPeriodic(100, isoWrite(0, 1, 0x7E0, counting(8)))},
        {"stop of an unknown periodic handle", kStopPeriodic, Bytes{1}},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(refused(c.command, m, c.data)) << c.name;
    }
    // 0x80F3 falls inside the 0x8000..0x80FF range that the refused case names, so it is accepted.
    ok(kIoControl, m, Bytes{8, 0x80, 0xF3, pair}); // STMIN_TX as an STmin code
    // Ten pairs a module; the eleventh is refused.
    for (uint32_t i = 1; i < 10; ++i) {
        ok(kStartFilter, m, pairFilter(0x700 + i, 0x600 + i));
    }
    EXPECT_TRUE(refused(kStartFilter, m, pairFilter(0x710, 0x610)));
    ok(kStopFilter, m, Bytes{pair});
    ok(kStartFilter, m, pairFilter(0x710, 0x610));
}

TEST_F(IsoModuleTest, SingleFrameWriteGoesOutAndIsConfirmedAfterIt) {
    openBoth();
    const uint8_t pair = ok(kStartFilter, iso, pairFilter(0x7E8, 0x7E0)).at(0);
    struct Case {
        const char* name;
        uint8_t options;
        uint32_t id;
        Bytes frame;
        uint8_t flags;
    };
    // The single-frame PCI byte is the length (02). Option 0x04 pads the frame to 8 bytes of
    // zeros, and the confirmation then has flags 0x31 instead of 0x21.
    const std::vector<Case> cases = {
        {"unpadded", 0, 0x7E0, {0x02, 0x3E, 0x00}, 0x21},
        {"padded with zeros", 0x04, 0x7E0, {0x02, 0x3E, 0x00, 0, 0, 0, 0, 0}, 0x31},
        {"to an identifier without a pair", 0, 0x7DF, {0x02, 0x3E, 0x00}, 0x21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ok(kWrite, iso, isoWrite(c.options, 1, c.id, {0x3E, 0x00})), Bytes{});
        const auto frame = heard();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->id, c.id);
        EXPECT_EQ(frame->payload, c.frame);
        // The confirmation is read only after the frame was heard on the bus.
        const auto done = nextIso();
        ASSERT_TRUE(done);
        EXPECT_EQ(done->flags, c.flags);
        EXPECT_EQ(done->transport, 1);
        EXPECT_EQ(done->data, cat({idBytes(c.id), {0x3E, 0x00}}));
    }
    (void)pair;
}

// Start periodic requests written out byte by byte.
TEST(IsoPeriodicRequestTest, DecodesTheIntervalThenTheWriteLayout) {
    using hx::engine::CanFamily;
    // 2000 ms, 29-bit + extended addressing + padding, transport, 0x18DA10F1, address 0x10, 3E 80.
    const Bytes tester{0x00, 0x00, 0x07, 0xD0, 0x00, 0x07, 0x01, 0x18, 0xDA, 0x10, 0xF1, 0x10, 0x3E, 0x80};
    // Tester bytes: interval 00 00 07 D0 = 2000, a zero prefix byte, options 07, transport 01,
    // identifier 18 DA 10 F1, address 10, payload 3E 80.
    const auto p = hx::engine::decodeIsoPeriodic(CanFamily::Can, tester);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->intervalMs, 2000u);
    EXPECT_TRUE(p->message.transport);
    EXPECT_EQ(p->message.options, 0x07);
    EXPECT_EQ(p->message.id, 0x18DA10F1u);
    EXPECT_EQ(p->message.addressByte, std::optional<uint8_t>(0x10));
    EXPECT_EQ(p->message.payload, (Bytes{0x3E, 0x80}));

    // 65535 ms, a raw CAN FD frame with bit-rate switch on the FD module: 0x123, 12 bytes.
    Bytes raw{0x00, 0x00, 0xFF, 0xFF, 0x00, 0x18, 0x00, 0x00, 0x00, 0x01, 0x23};
    raw.insert(raw.end(), 12, 0xAA);
    const auto f = hx::engine::decodeIsoPeriodic(CanFamily::CanFd, raw);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->intervalMs, 65535u);
    EXPECT_FALSE(f->message.transport);
    EXPECT_EQ(f->message.frame.id, 0x123u);
    EXPECT_EQ(f->message.frame.length, 12);
    EXPECT_EQ(f->message.frame.flags, hx::engine::BusFrame::kFd | hx::engine::BusFrame::kBitRateSwitch);

    struct Case {
        const char* name;
        CanFamily family;
        Bytes data;
    };
    // 0, 1, 0, 20 reads as 65536 + 20 = 65556 ms, one step above a range that the previous case
    // shows still includes 65535.
    const std::vector<Case> refused = {
        {"interval 4 ms", CanFamily::Can, {0, 0, 0, 4, 0, 0, 1, 0, 0, 0x07, 0xE0, 0x3E}},
        {"interval 65556 ms", CanFamily::Can, {0, 1, 0, 20, 0, 0, 1, 0, 0, 0x07, 0xE0, 0x3E}},
        {"CAN FD option on the classic module",
         CanFamily::Can,
         {0, 0, 0, 20, 0, 0x10, 1, 0, 0, 0x07, 0xE0, 0x3E}},
        {"prefix byte 0 not zero", CanFamily::Can, {0, 0, 0, 20, 1, 0, 1, 0, 0, 0x07, 0xE0, 0x3E}},
        {"no message", CanFamily::Can, {0, 0, 0, 20, 0, 0, 1, 0, 0, 0x07, 0xE0}},
        {"interval only", CanFamily::Can, {0, 0, 0, 20}},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(hx::engine::decodeIsoPeriodic(c.family, c.data)) << c.name;
    }
}

TEST_F(IsoModuleTest, PeriodicMessagesRepeatAreConfirmedAndStop) {
    openBoth();
    ok(kStartFilter, iso, pairFilter(0x7E8, 0x7E0));
    // The tester-present message of an application, and a raw frame.
    const Bytes tester = ok(kStartPeriodic, iso, isoPeriodic(40, isoWrite(0x04, 1, 0x7E0, {0x3E, 0x80})));
    // Handles are one byte long, non-zero and distinct per periodic message.
    const Bytes raw = ok(kStartPeriodic, iso, isoPeriodic(30, isoWrite(0, 0, 0x123, {1, 2})));
    ASSERT_EQ(tester.size(), 1u);
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_NE(tester[0], 0);
    EXPECT_NE(tester[0], raw[0]);

    // Each goes on the bus at its interval (generous bound: a schedule never runs early over
    // several firings) ...
    std::vector<uint32_t> testerTimes;
    std::vector<uint32_t> rawTimes;
    // The loop stops after 30 frames, so a schedule that stalls fails the test instead of hanging
    // it.
    for (int seen = 0; (testerTimes.size() < 3 || rawTimes.size() < 3) && seen < 30; ++seen) {
        const auto f = heard();
        ASSERT_TRUE(f) << "periodic frames stopped coming";
        if (f->id == 0x7E0) {
            EXPECT_EQ(f->payload, (Bytes{0x02, 0x3E, 0x80, 0, 0, 0, 0, 0}));
            testerTimes.push_back(f->time);
        } else {
            ASSERT_EQ(f->id, 0x123u);
            EXPECT_EQ(f->payload, (Bytes{1, 2}));
            rawTimes.push_back(f->time);
        }
    }
    ASSERT_GE(testerTimes.size(), 3u);
    ASSERT_GE(rawTimes.size(), 3u);
    // Three firings span two intervals, 80 ms for the tester message. The bound asks for half of
    // that, counting 40 ms as 40000 time units, so jitter passes but a schedule that fires far too
    // often fails.
    EXPECT_GE(testerTimes[2] - testerTimes[0], 2 * 40000u / 2);
    EXPECT_GE(rawTimes[2] - rawTimes[0], 2 * 30000u / 2);
    // ... and comes back to the client: confirmed as a written transport message, echoed raw.
    size_t confirmed = 0;
    size_t echoed = 0;
    for (int seen = 0; (confirmed < 2 || echoed < 2) && seen < 20; ++seen) {
        const auto r = nextIso();
        ASSERT_TRUE(r);
        if (r->transport == 1) {
            // Transport firings are confirmed like a padded write (0x31); raw firings are echoed
            // with 0x03, like a raw write.
            EXPECT_EQ(r->flags, 0x31);
            EXPECT_EQ(r->data, cat({idBytes(0x7E0), {0x3E, 0x80}}));
            ++confirmed;
        } else {
            EXPECT_EQ(r->flags, 0x03);
            EXPECT_EQ(r->data, cat({idBytes(0x123), {1, 2}}));
            ++echoed;
        }
    }
    EXPECT_GE(confirmed, 2u);
    EXPECT_GE(echoed, 2u);

    // Stop one: only the other goes on; its handle is then unknown.
    EXPECT_EQ(ok(kStopPeriodic, iso, tester), Bytes{});
    // After the stop, the handle is unknown, so stopping it again is refused.
    EXPECT_TRUE(refused(kStopPeriodic, iso, tester));
    notes.clear();
    for (int i = 0; i < 3; ++i) {
        const auto f = heard();
        ASSERT_TRUE(f);
        ASSERT_EQ(f->id, 0x123u) << "a stopped periodic message was sent";
    }
    // Stop all: nothing more within several intervals.
    EXPECT_EQ(ok(kStopAllPeriodic, iso), Bytes{});
    notes.clear();
    EXPECT_FALSE(nextRecord(can, 200ms));
}

TEST_F(IsoModuleTest, UninitialisingOrReinitialisingEndsThePeriodicMessages) {
    openBoth();
    for (const bool reinitialise : {false, true}) {
        SCOPED_TRACE(reinitialise ? "initialised again" : "uninitialised");
        ok(kStartPeriodic, iso, isoPeriodic(10, isoWrite(0, 1, 0x7DF, {0x3E, 0x80})));
        ASSERT_TRUE(heard());
        // Command 3 with no data uninitialises the module; Initialize again replaces the running
        // setup. Both end the 10 ms schedule, so 150 ms pass with no frame.
        ok(reinitialise ? 1 : 3, iso, reinitialise ? isoInit() : Bytes{});
        notes.clear();
        EXPECT_FALSE(nextRecord(can, 150ms));
        if (!reinitialise) {
            // Only after an uninitialise does the module need Initialize again before the next
            // round starts a periodic message.
            ok(1, iso, isoInit());
        }
    }
}

TEST_F(IsoModuleTest, SegmentedReceptionIndicatesTheFirstFrameAndDeliversTheWhole) {
    openBoth();
    const uint8_t pair = ok(kStartFilter, iso, pairFilter(0x7E8, 0x7E0)).at(0);
    // Block size 2 and STmin code F3 appear in the flow control as 30 02 F3. Both consecutive
    // frames fit one block, so no second flow control is due.
    ok(kIoControl, iso, Bytes{5, 2, pair});    // block size 2
    ok(kIoControl, iso, Bytes{6, 0xF3, pair}); // STmin 300 us

    const Bytes message = cat({{0x62, 0xF1, 0x90}, counting(17, 0x41)}); // 20 bytes
    // First frame 10 14 announces 20 bytes and carries 6; the two consecutive frames carry 7 each
    // (6 + 7 + 7 = 20).
    ok(kWrite, can, canWrite(0x7E8, cat({{0x10, 20}, Bytes(message.begin(), message.begin() + 6)})));
    const auto fc = heard();
    ASSERT_TRUE(fc);
    EXPECT_EQ(fc->id, 0x7E0u);
    EXPECT_EQ(fc->payload, (Bytes{0x30, 0x02, 0xF3}));
    const auto first = nextIso();
    ASSERT_TRUE(first);
    // The first-frame indication (0x40) carries only the identifier, with no payload.
    EXPECT_EQ(first->flags, 0x40);
    EXPECT_EQ(first->transport, 1);
    EXPECT_EQ(first->data, idBytes(0x7E8));

    ok(kWrite, can, canWrite(0x7E8, cat({{0x21}, Bytes(message.begin() + 6, message.begin() + 13)})));
    ok(kWrite, can, canWrite(0x7E8, cat({{0x22}, Bytes(message.begin() + 13, message.end())})));
    const auto whole = nextIso();
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->flags, 0x00);
    EXPECT_EQ(whole->transport, 1);
    EXPECT_EQ(whole->data, cat({idBytes(0x7E8), message}));
    EXPECT_GE(whole->time, first->time);
    // A single frame on the pair comes as a message too; frames of the pair never come raw.
    ok(kWrite, can, canWrite(0x7E8, {0x03, 0x7F, 0x10, 0x11}));
    const auto single = nextIso();
    ASSERT_TRUE(single);
    EXPECT_EQ(single->data, cat({idBytes(0x7E8), {0x7F, 0x10, 0x11}}));
    expectNoMoreIsoRecords();
}

TEST_F(IsoModuleTest, MessageLongerThanAnApplicationTakesIsAnsweredWithOverflow) {
    openBoth();
    ok(kStartFilter, iso, pairFilter(0x7E8, 0x7E0));
    // A length of 0 in 10 00 selects the four-byte length that follows: 00 00 10 00 = 4096, one
    // more than is accepted, so the flow control is an overflow (32).
    ok(kWrite, can, canWrite(0x7E8, {0x10, 0x00, 0x00, 0x00, 0x10, 0x00, 1, 2})); // 4096 bytes
    const auto fc = heard();
    ASSERT_TRUE(fc);
    EXPECT_EQ(fc->payload, (Bytes{0x32, 0x00, 0x00}));
    expectNoMoreIsoRecords();
    // The marker frame written by expectNoMoreIsoRecords also reaches the bus, and it has to be
    // consumed here.
    const auto marker = heard();
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->id, 0x555u);
    // 1F FF is the twelve-bit length 0xFFF = 4095, which is accepted with a clear-to-send (30).
    ok(kWrite, can, canWrite(0x7E8, {0x1F, 0xFF, 1, 2, 3, 4, 5, 6})); // 4095 bytes: taken
    const auto cts = heard();
    ASSERT_TRUE(cts);
    EXPECT_EQ(cts->payload, (Bytes{0x30, 0x00, 0x00}));
}

TEST_F(IsoModuleTest, SegmentedWriteFollowsTheFlowControlAndIsConfirmedAfterTheLastFrame) {
    openBoth();
    ok(kStartFilter, iso, pairFilter(0x7E8, 0x7E0));
    // 19 bytes, 0x10..0x22: the first frame carries 0x10..0x15, CF1 carries 0x16..0x1C, and CF2
    // carries 0x1D..0x22 plus one pad byte.
    const Bytes message = counting(19, 0x10);
    ASSERT_EQ(ok(kWrite, iso, isoWrite(0x04, 1, 0x7E0, message)), Bytes{});
    const auto ff = heard();
    ASSERT_TRUE(ff);
    EXPECT_EQ(ff->payload, cat({{0x10, 19}, counting(6, 0x10)}));
    // Block size 1, so every consecutive frame waits for its own flow control.
    ok(kWrite, can, canWrite(0x7E8, {0x30, 0x01, 0x00})); // one frame a block
    const auto cf1 = heard();
    ASSERT_TRUE(cf1);
    EXPECT_EQ(cf1->payload, cat({{0x21}, counting(7, 0x16)}));
    ok(kWrite, can, canWrite(0x7E8, {0x30, 0x01, 0x00}));
    const auto cf2 = heard();
    ASSERT_TRUE(cf2);
    EXPECT_EQ(cf2->payload, cat({{0x22}, counting(6, 0x1D), {0x00}})) << "padded with 0x00";
    const auto done = nextIso();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->flags, 0x31);
    EXPECT_EQ(done->data, cat({idBytes(0x7E0), message}));
    EXPECT_GE(done->time, cf2->time);
}

TEST_F(IsoModuleTest, MessagesEndedOnTheWireAreNotConfirmed) {
    openBoth();
    ok(kStartFilter, iso, pairFilter(0x7E8, 0x7E0));
    struct Case {
        const char* name;
        std::optional<Bytes> flowControl;
        std::string_view event; // what the journal notes
    };
    // The first case sends no flow control, so the 100 ms scenario timeout ends the write; the
    // others end it with the frame shown.
    for (const Case& c :
         {Case{"no flow control within N_Bs", std::nullopt, "iso15765_flow_control_timeout"},
          Case{"overflow", Bytes{0x32, 0, 0}, "iso15765_overflow"},
          Case{"a wait frame beyond WFT_MAX 0", Bytes{0x31, 0, 0}, "iso15765_too_many_waits"}}) {
        SCOPED_TRACE(c.name);
        const size_t from = engine->journalSize();
        // 30 bytes do not fit a single frame, so only the first frame goes out, and it then waits
        // for flow control.
        ok(kWrite, iso, isoWrite(0, 1, 0x7E0, counting(30)));
        ASSERT_TRUE(heard());
        if (c.flowControl) {
            ok(kWrite, can, canWrite(0x7E8, *c.flowControl));
        }
        // The next message goes once this one ended; it is the next thing confirmed.
        ok(kWrite, iso, isoWrite(0, 1, 0x7E0, {0x3E, 0x80}));
        const auto next = heard();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->payload, (Bytes{0x02, 0x3E, 0x80}));
        const auto done = nextIso();
        ASSERT_TRUE(done);
        EXPECT_EQ(done->data, cat({idBytes(0x7E0), {0x3E, 0x80}}));
        EXPECT_TRUE(noted(c.event, from));
    }
}

TEST_F(IsoModuleTest, ReceptionsEndedOnTheWireDeliverNothing) {
    openBoth();
    ok(kStartFilter, iso, pairFilter(0x7E8, 0x7E0));
    struct Case {
        const char* name;
        std::vector<Bytes> frames;
        std::string_view event;
    };
    // The second case follows the first frame with sequence 2 instead of 1.
    const std::vector<Case> cases = {
        {"no consecutive frame within N_Cr",
         {{0x10, 20, 1, 2, 3, 4, 5, 6}},
         "iso15765_consecutive_frame_timeout"},
        {"a wrong sequence number",
         {{0x10, 20, 1, 2, 3, 4, 5, 6}, {0x22, 7, 8, 9, 10, 11, 12, 13}},
         "iso15765_wrong_sequence_number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t from = engine->journalSize();
        for (const auto& f : c.frames) {
            ok(kWrite, can, canWrite(0x7E8, f));
        }
        const auto first = nextIso();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->flags, 0x40);
        EXPECT_TRUE(noted(c.event, from));
        // The rest of the message no longer makes one.
        ok(kWrite, can, canWrite(0x7E8, {0x21, 7, 8, 9, 10, 11, 12, 13}));
        ok(kWrite, can, canWrite(0x7E8, {0x22, 14, 15, 16, 17, 18, 19, 20}));
        expectNoMoreIsoRecords();
    }
}

TEST_F(IsoModuleTest, RawFramesAreEchoedAndPassedOnlyThroughPassFilters) {
    openBoth();
    ok(kStartFilter, iso, pairFilter(0x7E8, 0x7E0));
    // A raw write goes unchanged and comes back as an echo.
    ok(kWrite, iso, isoWrite(0, 0, 0x123, {1, 2, 3}));
    const auto sent = heard();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->payload, (Bytes{1, 2, 3}));
    const auto echo = nextIso();
    ASSERT_TRUE(echo);
    // A raw write comes back with flags 0x03 and transport 0, and its data is unchanged.
    EXPECT_EQ(echo->flags, 0x03);
    EXPECT_EQ(echo->transport, 0);
    EXPECT_EQ(echo->data, cat({idBytes(0x123), {1, 2, 3}}));

    // Without a pass filter nothing raw comes; with the library's logging filter (pass all 11-bit),
    // raw frames do, but not the pair's.
    ok(kWrite, can, canWrite(0x456, {9}));
    expectNoMoreIsoRecords();
    // Filter type 1 passes, and type 2 with the exact pattern 0x457 blocks that identifier while
    // the pass-all filter is active.
    ok(kStartFilter, iso, Bytes{1, 0, 0, 1, 0, 0});
    const uint8_t block =
        ok(kStartFilter, iso, Bytes{2, 0, 0, 4, 0, 0, 0x04, 0x57, 0xFF, 0xFF, 0xFF, 0xFF}).at(0);
    ok(kWrite, can, canWrite(0x457, {8})); // blocked
    // Segmented frames on the pair come only as an indication and a message, never as raw frames,
    // even with pass-all in place.
    ok(kWrite, can, canWrite(0x7E8, {0x10, 8, 1, 2, 3, 4, 5, 6}));
    ASSERT_TRUE(heard()); // the flow control
    ok(kWrite, can, canWrite(0x7E8, {0x21, 7, 8}));
    ok(kWrite, can, canWrite(0x456, {9}));
    // The blocked 0x457 gives no record; the three records are the indication, the 8-byte message
    // and the raw 0x456.
    std::vector<IsoRecord> got;
    for (int i = 0; i < 3; ++i) {
        auto r = nextIso();
        ASSERT_TRUE(r);
        got.push_back(*r);
    }
    EXPECT_EQ(got[0].flags, 0x40); // first frame
    EXPECT_EQ(got[1].data, cat({idBytes(0x7E8), counting(8, 1)}));
    EXPECT_EQ(got[2].transport, 0);
    EXPECT_EQ(got[2].data, cat({idBytes(0x456), {9}}));
    ok(kStopFilter, iso, Bytes{block});
    ok(kWrite, can, canWrite(0x457, {8}));
    // Once the block filter stops, 0x457 passes as a raw frame.
    const auto unblocked = nextIso();
    ASSERT_TRUE(unblocked);
    EXPECT_EQ(unblocked->data, cat({idBytes(0x457), {8}}));
}

TEST_F(IsoModuleTest, ExtendedAddressingAnd29BitIdentifiersAreMarked) {
    open(kScenario);
    // Both modules are initialised with the modes this test uses for 29-bit identifiers; the CAN
    // filter 1,1,1,0,0 lets the CAN module hear 29-bit frames.
    iso = openCan(kIsoType, 1, isoInit(500000, 1 + 4));
    can = openCan(kCanType, 1, canInit(500000, 1 + 4 + 8));
    ok(kStartFilter, can, Bytes{1, 1, 1, 0, 0});
    // 29-bit identifiers, extended addressing: remote side 0x18DAF110 address F1, this side 0x18DA10F1
    // address 10.
    ok(kStartFilter, iso, pairFilter(0x18DAF110, 0x18DA10F1, 0x03, 0xF1, 0x10));
    const Bytes message = counting(9);
    // Options 0x03 put address byte 0x10 between the identifier and the message in the write.
    ok(kWrite, iso, cat({{0, 0x03, 1}, idBytes(0x18DA10F1), {0x10}, message}));
    const auto ff = heard();
    ASSERT_TRUE(ff);
    EXPECT_EQ(ff->id, 0x18DA10F1u);
    // The address byte takes one data byte of each frame: the first frame holds 10 | 10 09 | 5
    // bytes, and the consecutive frame holds 10 21 plus the last 4 (5 + 4 = 9).
    EXPECT_EQ(ff->payload, cat({{0x10, 0x10, 0x09}, counting(5)}));
    // The ECU's flow control starts with its own address byte, F1, to match the pair.
    ok(kWrite, can, cat({{0, 1}, idBytes(0x18DAF110), {0xF1, 0x30, 0, 0}}));
    const auto cf = heard();
    ASSERT_TRUE(cf);
    EXPECT_EQ(cf->payload, cat({{0x10, 0x21}, counting(4, 5)}));
    const auto done = nextIso();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->flags, 0x2D); // done, 29-bit, extended addressing, indication
    EXPECT_EQ(done->data, cat({idBytes(0x18DA10F1), {0x10}, message}));

    ok(kWrite, can, cat({{0, 1}, idBytes(0x18DAF110), {0xF1, 0x02, 0x50, 0x01}}));
    const auto in = nextIso();
    ASSERT_TRUE(in);
    // A received single frame is marked 0x0C and keeps the address byte F1 before the payload.
    EXPECT_EQ(in->flags, 0x0C);
    EXPECT_EQ(in->data, cat({idBytes(0x18DAF110), {0xF1, 0x50, 0x01}}));
    // Another address byte on the same identifier is not the pair's.
    ok(kWrite, can, cat({{0, 1}, idBytes(0x18DAF110), {0xF2, 0x02, 0x50, 0x01}}));
    expectNoMoreIsoRecords();
}

TEST_F(IsoModuleTest, PaddingErrorIsReportedWhenThePairAsksForPadding) {
    openBoth();
    // Option 0x04 on the pair asks for padded frames from the peer.
    ok(kStartFilter, iso, pairFilter(0x7E8, 0x7E0, 0x04));
    ok(kWrite, can, canWrite(0x7E8, {0x02, 0x50, 0x01}));
    const auto shortFrame = nextIso();
    ASSERT_TRUE(shortFrame);
    // A short frame is still delivered, but flagged 0x10.
    EXPECT_EQ(shortFrame->flags, 0x10);
    ok(kWrite, can, canWrite(0x7E8, {0x02, 0x50, 0x01, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));
    const auto padded = nextIso();
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->flags, 0x00);
    EXPECT_EQ(padded->data, cat({idBytes(0x7E8), {0x50, 0x01}}));
    // Its flow control is padded too.
    ok(kWrite, can, canWrite(0x7E8, {0x10, 0x08, 1, 2, 3, 4, 5, 6}));
    const auto fc = heard();
    ASSERT_TRUE(fc);
    // The module's own flow control on this pair is padded with zeros to 8 bytes.
    EXPECT_EQ(fc->payload, (Bytes{0x30, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(IsoModuleTest, CanFdModuleSendsAndReceivesCanFdFrames) {
    openBoth(kIsoFdType);
    const uint8_t pair = ok(kStartFilter, iso, pairFilter(0x7E8, 0x7E0)).at(0);
    ok(kIoControl, iso, Bytes{17, 0xCC, pair}); // pad value
    // 40 bytes fit one CAN FD single frame (48-byte frame, padded with the pad value).
    const Bytes message = counting(40);
    // A 40-byte single frame uses the escape form 00 28 (two header bytes, 42 in all), goes out as
    // a 48-byte frame, and the pad value 0xCC fills the rest.
    ok(kWrite, iso, isoWrite(0x18, 1, 0x7E0, message)); // CAN FD frames, bit-rate switch
    const auto sf = heard();
    ASSERT_TRUE(sf);
    EXPECT_EQ(sf->payload.size(), 48u);
    EXPECT_EQ(Bytes(sf->payload.begin(), sf->payload.begin() + 42), cat({{0x00, 40}, message}));
    EXPECT_EQ(sf->payload.back(), 0xCC);
    EXPECT_EQ(sf->flags & 0x18, 0x18) << "a CAN FD frame with bit-rate switch";
    const auto done = nextIso();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->flags, 0x21) << "no CAN FD mark on transport records";
    EXPECT_EQ(done->data, cat({idBytes(0x7E0), message}));

    // A 100-byte message from the peer in CAN FD frames.
    const Bytes in = counting(100, 0x80);
    // First frame 10 64 announces 100 bytes and carries 62 of them, which fills a 64-byte frame.
    ok(kWrite, can, cat({{0, 0x04}, idBytes(0x7E8), {0x10, 100}, Bytes(in.begin(), in.begin() + 62)}));
    const auto fc = heard();
    ASSERT_TRUE(fc);
    EXPECT_EQ(Bytes(fc->payload.begin(), fc->payload.begin() + 3), (Bytes{0x30, 0, 0}));
    ASSERT_TRUE(nextIso()); // first-frame indication
    // The rest, 38 bytes: 39 with the header, in a 48-byte frame.
    Bytes cf = cat({{0x21}, Bytes(in.begin() + 62, in.end())});
    // The remaining 38 bytes plus the 21 header make 39, padded to the next CAN FD length, 48.
    cf.resize(48, 0xCC);
    ok(kWrite, can, cat({{0, 0x04}, idBytes(0x7E8), cf}));
    const auto whole = nextIso();
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->flags, 0x00);
    EXPECT_EQ(whole->data, cat({idBytes(0x7E8), in}));
}

} // namespace

namespace {

// The value is read per device section, 1000 applies when absent, and 0, 600001 and non-numbers
// reject the whole scenario.
TEST(IsoScenarioTest, TransportTimeoutIsReadFromTheDeviceSection) {
    const auto parsed =
        hx::engine::parseScenario("[device]\ntype = usb\nport = USB0\niso15765_timeout_ms = 250\n");
    ASSERT_TRUE(parsed.scenario);
    EXPECT_EQ(parsed.scenario->devices.at(0).iso15765TimeoutMs, 250u);
    EXPECT_EQ(hx::engine::parseScenario("[device]\ntype = usb\n").scenario->devices.at(0).iso15765TimeoutMs,
              1000u);
    for (const char* bad : {"0", "600001", "soon"}) {
        const auto refused = hx::engine::parseScenario(
            std::string("[device]\ntype = usb\niso15765_timeout_ms = ") + bad + "\n");
        EXPECT_FALSE(refused.scenario) << bad;
    }
}

} // namespace
