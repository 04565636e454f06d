// ISO 15765 over CAN FD through the whole stack: a logical channel over a CAN FD channel sends and
// receives CAN FD transport frames, up to the largest request the ECU takes (4124 bytes, beyond
// what a classic first frame can announce) and with the transmit data length the channel sets.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iso15765_channel.h"

namespace hx::e2e {
namespace {

using namespace std::chrono_literals;

void expectFdFrames(const Transport& t, size_t largest) {
    ASSERT_FALSE(t.frames.empty());
    for (const Received& f : t.frames) {
        EXPECT_NE(f.rxStatus & CAN_FD_FORMAT, 0u) << describe(f);
        EXPECT_LE(f.payload.size(), largest) << describe(f);
    }
}

TEST(E2E, IsoOverCanFdCarriesMessagesUpTo4124Bytes) {
    const Bytes sixty = counting(59, 0x21);
    const LongAnswer largest = longAnswer(4095);
    Stack stack(
        {.scenario = deviceScenario("ecu = 6/14 engine\nerase_delay_ms = 0\n" + didLine(0x0107, sixty) +
                                    didLine(0x0108, counting(60, 0x31)) + largest.lines)});
    if (ranInChild(stack))
        return;
    PassThru pt;
    CanChannel fd(pt);
    ASSERT_EQ(fd.open(), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(fd.connect(FD_CAN_PS, 6, 14, 500000, 0, 2000000), STATUS_NOERROR) << pt.lastError();
    BusMonitor bus(fd);
    ASSERT_EQ(bus.listen(), STATUS_NOERROR) << pt.lastError();
    IsoChannel iso(pt);
    ASSERT_EQ(iso.connect(fd.channel(), Descriptor::engineEcu()), STATUS_NOERROR) << pt.lastError();
    iso.addTxFlags(CAN_FD_FORMAT | CAN_FD_BRS);

    // Answers in CAN FD frames to requests in CAN FD frames: the largest single frame (62 bytes),
    // the smallest segmented answer and the largest answer.
    struct Answer {
        const char* what;
        Bytes request;
        size_t length;
    };
    const Answer answers[] = {
        {"62 bytes: one frame", {0x22, 0x01, 0x07}, 62},
        {"63 bytes: segmented", {0x22, 0x01, 0x08}, 63},
        {"4095 bytes", largest.request, 4095},
    };
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.what);
        const auto answer = iso.exchange(a.request);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->size(), a.length);
        const auto heard = bus.untilMessages(kEcuResponse, 1);
        const Transport ecu = transportOn(heard, kEcuResponse);
        ASSERT_EQ(ecu.messages.size(), 1u);
        EXPECT_EQ(hex(ecu.messages[0]), hex(*answer));
        expectFdFrames(ecu, 64);
        EXPECT_EQ(ecu.frames.size() == 1, a.length <= 62) << ecu.frames.size() << " frames";
    }

    // Download blocks in CAN FD frames up to the granted 4124 bytes (4122 data bytes), one of them
    // with a transmit data length of 16.
    struct Block {
        size_t size;
        uint32_t dataLength;
    };
    const Block blocks[] = {{60, 64}, {61, 64}, {500, 16}, {4122, 64}};
    Bytes image;
    std::vector<Bytes> data;
    for (size_t i = 0; i < std::size(blocks); ++i) {
        data.push_back(counting(blocks[i].size, static_cast<uint8_t>(0x11 * i)));
        image.insert(image.end(), data.back().begin(), data.back().end());
    }
    ASSERT_EQ(startDownload(iso, static_cast<uint32_t>(image.size())), 4124u);
    ASSERT_EQ(transportOn(bus.untilMessages(kEcuResponse, 5), kEcuResponse).messages.size(), 5u);
    for (size_t i = 0; i < std::size(blocks); ++i) {
        SCOPED_TRACE("block of " + std::to_string(blocks[i].size) + " bytes");
        ASSERT_EQ(iso.setConfig(kFdTxDataLength, blocks[i].dataLength), STATUS_NOERROR) << pt.lastError();
        const uint8_t counter = static_cast<uint8_t>(i + 1);
        const Bytes request = join({0x36, counter}, data[i]);
        const auto answer = iso.exchange(request);
        ASSERT_TRUE(answer);
        EXPECT_EQ(hex(*answer), hex(Bytes{0x76, counter}));
        const auto heard = bus.untilMessages(kEcuResponse, 1);
        const Transport device = transportOn(heard, kEcuRequest);
        ASSERT_EQ(device.messages.size(), 1u);
        EXPECT_EQ(hex(device.messages[0]), hex(request));
        EXPECT_EQ(device.sequenceErrors, 0u);
        expectFdFrames(device, blocks[i].dataLength);
    }
    const uint32_t crc = crc32(image);
    const Bytes crcBytes{uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
    const auto exit = iso.exchange(join({0x37}, crcBytes));
    ASSERT_TRUE(exit);
    EXPECT_EQ(hex(*exit), hex(join({0x77}, crcBytes)));
    EXPECT_EQ(pt.Close(fd.device()), STATUS_NOERROR);
}

} // namespace
} // namespace hx::e2e
