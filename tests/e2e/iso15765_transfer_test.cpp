// Whole ISO 15765 messages of every size class between an application and the simulated ECU:
// single frames, the first multi-frame sizes and the largest message, in both directions, as the
// application reads them and as the frames went over the bus (a CAN channel on the same pins hears
// the device's and the ECU's transport frames).
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iso15765_channel.h"

namespace hx::e2e {
namespace {

using namespace std::chrono_literals;

Bytes didAnswer(std::initializer_list<std::pair<uint16_t, Bytes>> items) {
    Bytes out{0x62};
    for (const auto& [id, data] : items) {
        out.push_back(static_cast<uint8_t>(id >> 8));
        out.push_back(static_cast<uint8_t>(id));
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

// Every classic frame the ECU sends is 8 bytes; the bytes after a single frame's or the last
// consecutive frame's data are 0xAA.
void expectEcuPadding(const Transport& ecu, size_t messageLength) {
    ASSERT_FALSE(ecu.frames.empty());
    for (const Received& f : ecu.frames) {
        EXPECT_EQ(f.payload.size(), 8u) << describe(f);
    }
    const Bytes& last = ecu.frames.back().payload;
    const size_t used = messageLength <= 7 ? 1 + messageLength : 1 + (messageLength - 6 - 1) % 7 + 1;
    for (size_t i = used; i < last.size(); ++i) {
        EXPECT_EQ(last[i], 0xAA) << "byte " << i << " of " << describe(ecu.frames.back());
    }
}

struct Sizes {
    Bytes one = counting(1, 0xA0);
    Bytes four = counting(4, 0xB0);
    Bytes five = counting(5, 0xC0);
    Bytes middle = counting(400, 0x10);
    LongAnswer largest = longAnswer(4095);
};

TEST(E2E, IsoResponsesOfEverySizeArriveWholeAsTheEcuSegmentedThem) {
    const Sizes d;
    Stack stack(
        {.scenario = deviceScenario("ecu = 6/14 engine\n" + didLine(0x0101, d.one) + didLine(0x0102, d.four) +
                                    didLine(0x0103, d.five) + didLine(0x0104, d.middle) + d.largest.lines)});
    if (ranInChild(stack))
        return;
    PassThru pt;
    CanChannel can(pt);
    ASSERT_EQ(can.open(), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(can.connect(), STATUS_NOERROR) << pt.lastError();
    BusMonitor bus(can);
    ASSERT_EQ(bus.listen(), STATUS_NOERROR) << pt.lastError();
    IsoChannel iso(pt);
    ASSERT_EQ(iso.connect(can.channel(), Descriptor::engineEcu()), STATUS_NOERROR) << pt.lastError();

    struct Case {
        const char* what;
        Bytes request;
        Bytes answer;
    };
    const Case cases[] = {
        {"two bytes", {0x3E, 0x00}, {0x7E, 0x00}},
        {"four bytes", {0x22, 0x01, 0x01}, didAnswer({{0x0101, d.one}})},
        {"seven bytes: the largest single frame", {0x22, 0x01, 0x02}, didAnswer({{0x0102, d.four}})},
        {"eight bytes: the smallest segmented message", {0x22, 0x01, 0x03}, didAnswer({{0x0103, d.five}})},
        {"403 bytes", {0x22, 0x01, 0x04}, didAnswer({{0x0104, d.middle}})},
        {"4095 bytes from ten identifiers", d.largest.request, d.largest.answer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = iso.exchange(c.request);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->size(), c.answer.size());
        EXPECT_EQ(hex(*answer), hex(c.answer));

        const auto heard = bus.untilMessages(kEcuResponse, 1);
        const Transport ecu = transportOn(heard, kEcuResponse);
        ASSERT_EQ(ecu.messages.size(), 1u);
        EXPECT_EQ(hex(ecu.messages[0]), hex(c.answer));
        EXPECT_EQ(ecu.sequenceErrors, 0u);
        expectEcuPadding(ecu, c.answer.size());
        // A segmented answer is asked for by one flow control of the device (block size 0, STmin
        // 0, padded with 0x00); a single frame by none.
        const Transport device = transportOn(heard, kEcuRequest);
        if (c.answer.size() > 7) {
            ASSERT_EQ(device.flowControls.size(), 1u);
            EXPECT_EQ(hex(device.flowControls[0]), "3000000000000000");
        } else {
            EXPECT_TRUE(device.flowControls.empty());
        }
    }
    EXPECT_EQ(pt.Close(can.device()), STATUS_NOERROR);
}

// Transfer-data requests of every size class reach the ECU whole: the bus carries each block as
// sent, the ECU acknowledges it, and the CRC it computed over the image matches at the end.
TEST(E2E, IsoDownloadBlocksOfEverySizeReachTheEcuWhole) {
    Stack stack({.scenario = deviceScenario("ecu = 6/14 engine\nerase_delay_ms = 0\n")});
    if (ranInChild(stack))
        return;
    PassThru pt;
    CanChannel can(pt);
    ASSERT_EQ(can.open(), STATUS_NOERROR) << pt.lastError();
    ASSERT_EQ(can.connect(), STATUS_NOERROR) << pt.lastError();
    BusMonitor bus(can);
    ASSERT_EQ(bus.listen(), STATUS_NOERROR) << pt.lastError();
    IsoChannel iso(pt);
    ASSERT_EQ(iso.connect(can.channel(), Descriptor::engineEcu()), STATUS_NOERROR) << pt.lastError();

    // Data bytes per block: a single frame of 3 and of 7 bytes, the smallest segmented request,
    // a middle one and the largest (4095 bytes with service and counter).
    const size_t blocks[] = {1, 5, 6, 62, 4093};
    std::vector<Bytes> data;
    Bytes image;
    for (size_t i = 0; i < std::size(blocks); ++i) {
        data.push_back(counting(blocks[i], static_cast<uint8_t>(0x30 * i)));
        image.insert(image.end(), data.back().begin(), data.back().end());
    }
    ASSERT_EQ(startDownload(iso, static_cast<uint32_t>(image.size())), 4095u);
    // The five answers of the set-up (sessions, seed, key, download request) go by first.
    ASSERT_EQ(transportOn(bus.untilMessages(kEcuResponse, 5), kEcuResponse).messages.size(), 5u);

    for (size_t i = 0; i < std::size(blocks); ++i) {
        SCOPED_TRACE("block of " + std::to_string(blocks[i]) + " bytes");
        const uint8_t counter = static_cast<uint8_t>(i + 1);
        Bytes request{0x36, counter};
        request.insert(request.end(), data[i].begin(), data[i].end());
        const auto answer = iso.exchange(request);
        ASSERT_TRUE(answer);
        EXPECT_EQ(hex(*answer), hex(Bytes{0x76, counter}));

        const auto heard = bus.untilMessages(kEcuResponse, 1);
        const Transport device = transportOn(heard, kEcuRequest);
        ASSERT_EQ(device.messages.size(), 1u);
        EXPECT_EQ(hex(device.messages[0]), hex(request));
        EXPECT_EQ(device.sequenceErrors, 0u);
        // Padded to 8 bytes with 0x00, as the descriptor asks.
        for (const Received& f : device.frames) {
            EXPECT_EQ(f.payload.size(), 8u) << describe(f);
        }
        // A segmented request waits for the ECU's one flow control.
        EXPECT_EQ(transportOn(heard, kEcuResponse).flowControls.size(), request.size() > 7 ? 1u : 0u);
    }
    const uint32_t crc = crc32(image);
    const Bytes crcBytes{uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
    const auto exit = iso.exchange({0x37, crcBytes[0], crcBytes[1], crcBytes[2], crcBytes[3]});
    ASSERT_TRUE(exit);
    EXPECT_EQ(hex(*exit), hex(join({0x77}, crcBytes)));
    EXPECT_EQ(pt.Close(can.device()), STATUS_NOERROR);
}

// Padding of what the device sends follows the channel's descriptor (0x00 bytes when asked for,
// the bare frame when not); the ECU pads with 0xAA either way.
TEST(E2E, IsoDevicePaddingFollowsTheDescriptor) {
    Stack stack({.scenario = deviceScenario("ecu = 6/14 engine\n")});
    if (ranInChild(stack))
        return;
    PassThru pt;
    CanChannel can(pt);
    ASSERT_EQ(can.open(), STATUS_NOERROR) << pt.lastError();
    for (const bool padding : {true, false}) {
        SCOPED_TRACE(padding ? "padding" : "no padding");
        ASSERT_EQ(can.connect(), STATUS_NOERROR) << pt.lastError();
        BusMonitor bus(can);
        ASSERT_EQ(bus.listen(), STATUS_NOERROR) << pt.lastError();
        IsoChannel iso(pt);
        ASSERT_EQ(iso.connect(can.channel(), Descriptor::engineEcu(padding)), STATUS_NOERROR)
            << pt.lastError();
        // A segmented request (first and consecutive frame) with a segmented answer (flow control).
        const Bytes request{0x22, 0xF1, 0x90, 0xF1, 0x8C, 0xF1, 0x87, 0xF1, 0x90};
        const auto answer = iso.exchange(request);
        ASSERT_TRUE(answer);
        ASSERT_FALSE(answer->empty());
        EXPECT_EQ((*answer)[0], 0x62);
        const auto heard = bus.untilMessages(kEcuResponse, 1);
        const Transport device = transportOn(heard, kEcuRequest);
        ASSERT_EQ(device.messages.size(), 1u);
        EXPECT_EQ(hex(device.messages[0]), hex(request));
        ASSERT_EQ(device.frames.size(), 3u); // first frame, consecutive frame, flow control
        const Bytes first = device.frames[0].payload;
        const Bytes consecutive = device.frames[1].payload;
        const Bytes flowControl = device.frames[2].payload;
        EXPECT_EQ(hex(first), "100922F190F18CF1");
        if (padding) {
            EXPECT_EQ(hex(consecutive), "2187F19000000000");
            EXPECT_EQ(hex(flowControl), "3000000000000000");
        } else {
            EXPECT_EQ(hex(consecutive), "2187F190");
            EXPECT_EQ(hex(flowControl), "300000");
        }
        expectEcuPadding(transportOn(heard, kEcuResponse), answer->size());
        ASSERT_EQ(pt.Disconnect(can.channel()), STATUS_NOERROR) << pt.lastError();
    }
    EXPECT_EQ(pt.Close(can.device()), STATUS_NOERROR);
}

} // namespace
} // namespace hx::e2e
