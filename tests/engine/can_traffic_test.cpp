// Traffic sources and wire-time pacing, faults on CAN modules, and the journal of CAN traffic.
#include <algorithm>

#include "can_fixture.h"

using namespace hx::engine::test;
using hx::wire::Bytes;

namespace {

// Eight data bytes at 500 kbit/s, stuff bits included: 120 bits with an 11-bit identifier, 142
// with a 29-bit one.
constexpr uint32_t kStandardFrameMicros = 240;
// At 500 kbit/s a bit lasts 2 µs, so 120 bits take 240 µs and 142 bits take 284 µs.
constexpr uint32_t kExtendedFrameMicros = 284;

// Bus statistics are off, so no statistics notifications mix with the frame records; each caller
// line ends in a newline.
std::string withDevice(std::string_view lines) {
    return "[device]\ntype = usb\nport = USB0\nbus_statistics_ms = 0\n" + std::string(lines);
}

// The sources carry their running frame counter in the first four payload bytes, read with the
// wire's getU32.
uint32_t counterOf(const Record& r) {
    return hx::wire::getU32(r.payload, 0);
}

TEST_F(CanTest, TrafficSourceSendsItsCountInOrderOnceAFilterPasses) {
    open(withDevice("traffic = 6/14 id 0x321 len 8 rate max count 3000 start filter\n"));
    const uint8_t id = openCan(kCanType, 1, canInit());
    // "start filter" holds the source back until the module starts a filter, so nothing may come
    // before one.
    EXPECT_FALSE(nextRecord(id, 50ms)) << "no frame before the start condition";
    ok(13, id, Bytes{1, 0, 1, 0, 0});
    for (uint32_t k = 0; k < 3000; ++k) {
        const auto r = nextRecord(id);
        ASSERT_TRUE(r) << "frame " << k << " missing";
        ASSERT_EQ(r->id, 0x321u);
        ASSERT_EQ(r->payload.size(), 8u);
        // Frame k must carry counter k, so a lost, doubled or reordered frame stops the test at
        // once.
        ASSERT_EQ(counterOf(*r), k);
    }
    EXPECT_FALSE(nextRecord(id, 100ms)) << "more than the count";
}

TEST_F(CanTest, WireTimePacesFramesAtTheBitRateOnTwoBuses) {
    open(withDevice("bus = 6/14 500000 wire\n"
                    "bus = 3/11 500000 wire\n"
                    "traffic = 6/14 id 0x100 len 8 rate max count 400 start filter\n"
                    "traffic = 3/11 id 0x18DAF110 ext len 8 rate max count 400 start filter delay 20\n"));
    const uint8_t a = openCan(kCanType, 1, canInit());
    const uint8_t b = openCan(kCanType, 2, canInit(500000, 1 + 4 + 8));
    ok(13, a, Bytes{1, 0, 1, 0, 0});
    ok(13, b, Bytes{1, 1, 1, 0, 0});
    std::vector<uint32_t> timesA;
    std::vector<uint32_t> timesB;
    const auto take = [&](const Reply& r) {
        if (r.header.command != kRxNotification) {
            return;
        }
        const auto rec = toRecord(r);
        auto& times = rec.module == a ? timesA : timesB;
        // The counter must equal the number already taken for that bus, so each bus is checked for
        // gaps and order separately.
        EXPECT_EQ(counterOf(rec), times.size()) << "bus of module " << int(rec.module);
        times.push_back(rec.time);
    };
    // Records that came while ok() waited for b's filter reply were kept in notes by request;
    // taking them first keeps each bus's counters in sequence.
    for (const auto& r : notes) { // what came while the second filter was started
        take(r);
    }
    while (timesA.size() < 400 || timesB.size() < 400) {
        // receive is used directly, since records of both modules are wanted as they come.
        auto r = vni().receive(2s);
        ASSERT_TRUE(r) << timesA.size() << " " << timesB.size();
        take(*r);
    }
    for (const auto& [times, frameMicros] :
         {std::pair{&timesA, kStandardFrameMicros}, {&timesB, kExtendedFrameMicros}}) {
        size_t backToBack = 0;
        for (size_t k = 1; k < times->size(); ++k) {
            // Device time stamps are 32-bit microseconds, and the gap is their unsigned
            // difference.
            const uint32_t gap = (*times)[k] - (*times)[k - 1];
            // One microsecond of slack allows for rounding of the time stamps.
            ASSERT_GE(gap, frameMicros - 1) << k; // never faster than the wire
            backToBack += gap <= frameMicros + 1 ? 1 : 0;
        }
        // A source at full speed keeps the bus busy: nearly every frame follows the last at once.
        EXPECT_GT(backToBack, times->size() * 9 / 10);
    }
}

TEST_F(CanTest, RatedTrafficIsSpreadOverTime) {
    open(withDevice("traffic = 12/13 id 0x7FF len 2 rate 500 count 20 start filter\n"));
    // A rate of 500 frames a second spaces the 20 frames 2 ms apart.
    const uint8_t id = openCan(kCanType, 3, canInit()); // pins 12/13
    ok(13, id, Bytes{1, 0, 1, 0, 0});
    std::vector<uint32_t> times;
    while (times.size() < 20) {
        const auto r = nextRecord(id);
        ASSERT_TRUE(r);
        // With a length of 2 the counter fills two bytes, {0, k} for k below 20.
        ASSERT_EQ(r->payload, (Bytes{0, static_cast<uint8_t>(times.size())}));
        times.push_back(r->time);
    }
    // 19 gaps of 2 ms: frame k never goes before its time, but a late first frame (a busy machine)
    // shortens the span, so the bound is generous; a burst would span well under a millisecond.
    EXPECT_GE(times.back() - times.front(), 19 * 2000u / 2);
}

TEST_F(CanTest, AWriteAnsweredWithTheErrorReplyPutsNothingOnTheBus) {
    // The fault refuses the first write (command 5) once, so the second is taken as usual.
    open(withDevice("ecu = 6/14 echo\nfault = error cmd 5 times 1\n"));
    const uint8_t id = openCan(kCanType, 1, canInit());
    ok(13, id, Bytes{1, 0, 1, 0, 0});
    EXPECT_TRUE(refused(5, id, Bytes{0, 0, 0, 0, 0x07, 0xE0, 0x01, 0x00}));
    EXPECT_EQ(ok(5, id, Bytes{0, 0, 0, 0, 0x01, 0x23}), Bytes{});
    const auto first = nextRecord(id);
    ASSERT_TRUE(first);
    // The refused write was to 0x7E0; had it reached the bus, its echo and the ECU's answer would
    // come before 0x123.
    EXPECT_EQ(first->id, 0x123u) << "the refused write reached the bus";
}

TEST_F(CanTest, UnpluggedDeviceReportsDisconnectedAndFallsSilent) {
    open(withDevice("fault = disconnect after 150\n"));
    const uint8_t sender = openCan(kCanType, 1, canInit());
    const uint8_t listener = openCan(kCanType, 1, canInit());
    ok(13, listener, Bytes{1, 0, 1, 0, 0});
    // A periodic message every 10 ms to 0x100 with no payload, as [interval 4][0 0][identifier 4],
    // keeps traffic flowing until the disconnection.
    Bytes periodic{0, 0, 0, 10, 0, 0, 0, 0, 0x01, 0x00};
    ok(7, sender, periodic);
    ASSERT_TRUE(nextRecord(listener));
    // Notification 245 may already be among the notifications kept while waiting for the first
    // record.
    bool disconnected =
        std::any_of(notes.begin(), notes.end(), [](const Reply& n) { return n.header.command == 245; });
    while (!disconnected) {
        const auto r = vni().receive(2s);
        ASSERT_TRUE(r) << "no DEVICE DISCONNECTED";
        ASSERT_TRUE(r->header.command == kRxNotification || r->header.command == 245)
            << int(r->header.command);
        disconnected = r->header.command == 245;
    }
    // Nothing after it: no frames, no replies.
    vni().send(5, sender, Bytes{0, 0, 0, 0, 0x01, 0x23});
    // After the disconnection even the write's reply must not come within 200 ms.
    EXPECT_FALSE(vni().receive(200ms));
}

TEST_F(CanTest, JournalShowsModuleCommandsAndFrameRecords) {
    open(withDevice("ecu = 6/14 echo\n"));
    const uint8_t id = openCan(kCanType, 1, canInit());
    ok(13, id, Bytes{1, 0, 1, 0, 0});
    // Searches start at this size, so the setup traffic already journaled cannot match.
    const size_t from = engine->journalSize();
    ok(5, id, Bytes{0, 0, 0, 0, 0x07, 0xE0, 0x01, 0x00});
    const auto answer = nextRecord(id, 2s);
    ASSERT_TRUE(answer); // the echo
    const auto isVni = [](const hx::engine::JournalEntry& e) { return e.link == "vni:USB0"; };
    const auto write = engine->waitForJournal(
        [&](const auto& e) {
            return isVni(e) && e.direction == hx::engine::JournalDirection::Received && e.code == 5;
        },
        2s, from);
    ASSERT_TRUE(write);
    // The journal keeps the whole VNI message, so the write's data starts after the 6-byte header.
    EXPECT_EQ(Bytes(write->bytes.begin() + 6, write->bytes.end()),
              (Bytes{0, 0, 0, 0, 0x07, 0xE0, 0x01, 0x00}));
    const auto record = engine->waitForJournal(
        [&](const auto& e) {
            // Byte 8 is the record's flags: 6 header bytes plus the record's two leading zeros.
            return isVni(e) && e.direction == hx::engine::JournalDirection::Sent &&
                   e.code == kRxNotification && e.bytes.size() > 8 &&
                   e.bytes[8] == 0x00 /* received, not an echo */;
        },
        2s, from);
    ASSERT_TRUE(record);
    // Header [6][seq 0][module][client][size 2], then the record of the ECU's answer.
    EXPECT_EQ(Bytes(record->bytes.begin(), record->bytes.begin() + 6), (Bytes{6, 0, id, 1, 0, 14}));
    // From offset 14, past the header and the first eight record bytes, come the identifier 0x7E8
    // and payload 41 00, the answer to 01 00 with 0x40 added to byte 0.
    EXPECT_EQ(Bytes(record->bytes.begin() + 14, record->bytes.end()), (Bytes{0, 0, 0x07, 0xE8, 0x41, 0x00}));
}

} // namespace

namespace {

TEST(CanJournal, NothingIsJournaledWhenNoJournalIsAsked) {
    auto parsed = hx::engine::parseScenario(
        withDevice("traffic = 6/14 id 0x321 len 8 rate max count 500 start filter\n"));
    ASSERT_TRUE(parsed.scenario);
    hx::engine::EngineOptions options;
    // With the memory journal off, the engine is built directly instead of through the fixture.
    options.memoryJournal = false;
    hx::engine::Engine engine(std::move(*parsed.scenario), options);
    ASSERT_TRUE(engine.start(0));
    auto d = openDevice(engine.routerPort(), hx::wire::PortType::Usb, "\\\\.\\USB0");
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->vni->registerClient());
    const auto id = d->vni->openModule(kCanType, 1);
    ASSERT_TRUE(id);
    ASSERT_TRUE(d->vni->call(1, *id, canInit()));
    // The filter is sent without waiting for its reply; the loop below counts only frame records
    // and passes over the reply.
    d->vni->send(13, *id, Bytes{1, 0, 1, 0, 0});
    size_t frames = 0;
    while (frames < 500) {
        const auto r = d->vni->receive(2s);
        ASSERT_TRUE(r);
        frames += r->header.command == kRxNotification ? 1 : 0;
    }
    // After 500 frames through the VNI link, the journal must still be empty.
    EXPECT_EQ(engine.journalSize(), 0u);
    EXPECT_TRUE(engine.journal().empty());
}

} // namespace
