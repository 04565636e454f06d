// CAN FD modules, IO control on both CAN families, and bus statistics.
#include "can_fixture.h"

using namespace hx::engine::test;
using hx::wire::Bytes;

namespace {

// Write data: [0][options: 1 29-bit, 2 bit-rate switch, 4 CAN FD][identifier][payload]
Bytes fdWrite(uint8_t options, uint32_t id, size_t length) {
    Bytes b{0, options};
    hx::wire::putU32(b, id);
    for (size_t i = 0; i < length; ++i) {
        b.push_back(static_cast<uint8_t>(i));
    }
    return b;
}

TEST_F(CanTest, CanFdFramesCarryTheirFlagsAndStayOffClassicModules) {
    open();
    EXPECT_TRUE(refused(1, *vni().openModule(kCanFdType, 1), canInit()))
        << "CAN FD needs the data-phase rate";
    const uint8_t fd = openCan(kCanFdType, 1, canFdInit());
    const uint8_t fdListener = openCan(kCanFdType, 1, canFdInit());
    const uint8_t classic = openCan(kCanType, 1, canInit());
    ok(13, fdListener, Bytes{1, 0, 1, 0, 0});
    ok(13, fdListener, Bytes{1, 1, 1, 0, 0});
    ok(13, classic, Bytes{1, 0, 1, 0, 0});

    // 64 bytes with bit-rate switch, 29-bit.
    ASSERT_EQ(ok(5, fd, fdWrite(0x07, 0x18DAF110, 64)), Bytes{});
    const auto echo = nextRecord(fd);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->flags, 0x03 | 0x04 | 0x08 | 0x10);
    EXPECT_EQ(echo->id, 0x18DAF110u);
    EXPECT_EQ(echo->raw.size(), 12u + 64u);
    const auto heard = nextRecord(fdListener);
    ASSERT_TRUE(heard);
    EXPECT_EQ(Bytes(heard->raw.begin(), heard->raw.begin() + 4), (Bytes{0, 0, 0x1C, 0}));
    EXPECT_EQ(Bytes(heard->raw.begin() + 8, heard->raw.end()), Bytes(echo->raw.begin() + 8, echo->raw.end()));

    // A classic frame from the CAN FD module reaches both; an FD frame reached only the FD one.
    ASSERT_EQ(ok(5, fd, fdWrite(0x00, 0x321, 8)), Bytes{});
    const auto classicHeard = nextRecord(classic);
    ASSERT_TRUE(classicHeard);
    EXPECT_EQ(classicHeard->id, 0x321u) << "the FD frame before it must not reach a classic module";
    EXPECT_EQ(classicHeard->flags, 0x00);

    // The ECU answers an FD request in kind.
    ASSERT_EQ(ok(5, fd, Bytes{0, 0x04, 0, 0, 0x07, 0xE0, 0x01, 0x0D}), Bytes{});
    std::optional<Record> answer;
    for (int i = 0; i < 4 && !answer; ++i) { // the echo and the frames heard before come first
        auto r = nextRecord(fdListener);
        ASSERT_TRUE(r);
        if (r->id == 0x7E8) {
            answer = std::move(r);
        }
    }
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->flags, 0x10);
    EXPECT_EQ(answer->payload, (Bytes{0x41, 0x0D}));
}

TEST_F(CanTest, CanFdLengthsAreTheLengthCodesOnly) {
    open();
    const uint8_t fd = openCan(kCanFdType, 2, canFdInit()); // pins 12/13
    for (size_t n = 0; n <= 65; ++n) {
        const bool valid =
            n <= 8 || n == 12 || n == 16 || n == 20 || n == 24 || n == 32 || n == 48 || n == 64;
        EXPECT_EQ(refused(5, fd, fdWrite(0x04, 0x100, n)), !valid) << n << " bytes";
    }
    EXPECT_TRUE(refused(5, fd, fdWrite(0x00, 0x100, 12))) << "12 bytes without the FD option";
    EXPECT_TRUE(refused(5, fd, fdWrite(0x02, 0x100, 8))) << "bit-rate switch without the FD option";
    EXPECT_TRUE(refused(5, fd, fdWrite(0x08, 0x100, 8))) << "unknown option";
    Bytes periodic{0, 0, 0, 100, 0};
    const auto frame = fdWrite(0x06, 0x100, 64);
    periodic.insert(periodic.end(), frame.begin() + 1, frame.end());
    EXPECT_EQ(ok(7, fd, periodic), Bytes{1});
}

TEST_F(CanTest, IoControlTakesTheCodesOfEachFamily) {
    open();
    const uint8_t can = openCan(kCanType, 1, canInit());
    const uint8_t fd = openCan(kCanFdType, 1, canFdInit());
    struct Case {
        Bytes data;
        bool can;
        bool fd;
    };
    const Case cases[] = {
        {{1, 0x00, 0x03, 0xD0, 0x90}, true, true},  // DATA_RATE 250000
        {{2, 1}, true, true},                       // loopback on
        {{2, 0}, true, true},                       // loopback off
        {{3, 80}, true, true},                      // BIT_SAMPLE_POINT
        {{4, 15}, true, true},                      // SYNC_JUMP_WIDTH
        {{7, 0x00, 0x3D, 0x09, 0x00}, false, true}, // data-phase rate 4000000
        {{8, 1}, true, true},                       // 0x805E
        {{9, 1}, true, false},                      // 0x10003: CAN only
        {{3}, false, false},                        // value missing
        {{8, 1, 2}, false, false},                  // one byte too many
        {{5, 0}, false, false},                     // a code neither family has
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!refused(19, can, c.data), c.can)
            << "CAN code " << int(c.data[0]) << " size " << c.data.size();
        EXPECT_EQ(!refused(19, fd, c.data), c.fd)
            << "CAN FD code " << int(c.data[0]) << " size " << c.data.size();
    }
}

TEST_F(CanTest, BusStatisticsReportWhatFlowed) {
    open(R"(
[device]
type = usb
port = USB0
bus_statistics_ms = 30
ecu = 6/14 echo
)");
    const uint8_t id = openCan(kCanType, 1, canInit());
    ok(13, id, Bytes{1, 0, 4, 0, 0, 0x07, 0xE8, 0xFF, 0xFF, 0xFF, 0xFF}); // pass 0x7E8 only
    ok(5, id, Bytes{0, 0, 0, 0, 0x07, 0xDF, 0x01, 0x00});                 // answered on 0x7E8
    ok(5, id, Bytes{0, 0, 0, 0, 0x01, 0x00});                             // heard by nobody
    std::optional<Reply> stats;
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (!stats && std::chrono::steady_clock::now() < until) {
        auto r = vni().receive(2s);
        ASSERT_TRUE(r);
        if (r->header.command == 235) {
            stats = r;
        }
    }
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->header.source, id);
    EXPECT_EQ(stats->header.sequence, 0);
    // [1: bus state][3: transmitted][4: heard][5: forwarded], 4-byte values big-endian.
    EXPECT_EQ(stats->data, (Bytes{1, 0, 3, 0, 0, 0, 2, 4, 0, 0, 0, 1, 5, 0, 0, 0, 1}));
    // A quiet bus sends no more of them.
    const auto quiet = vni().receive(150ms);
    EXPECT_FALSE(quiet && quiet->header.command == 235);
}

} // namespace
