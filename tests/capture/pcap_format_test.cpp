// The bytes of a capture against a vector written by hand from the pcap and SocketCAN layouts.
#include <gtest/gtest.h>

#include <vector>

#include "hx/capture/pcap_format.h"

namespace hx::capture {
namespace {

CanRecord frame(uint32_t id, std::vector<uint8_t> data, uint64_t micros) {
    CanRecord r;
    r.id = id;
    r.length = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), r.data.begin());
    r.time = std::chrono::system_clock::time_point(std::chrono::microseconds(micros));
    return r;
}

TEST(PcapFormat, HeaderAndClassicExtendedAndFdFramesMatchTheGoldenBytes) {
    constexpr uint64_t t = 1700000000ull * 1000000 + 123456; // 0x6553F100 s, 0x1E240 µs
    auto classic = frame(0x7E0, {0x02, 0x10, 0x03}, t);
    auto extended = frame(0x18DAF110, {1, 2, 3, 4, 5, 6, 7, 8}, t + 1);
    extended.extended = true;
    std::vector<uint8_t> twelve(12);
    for (size_t i = 0; i < twelve.size(); ++i) {
        twelve[i] = static_cast<uint8_t>(i);
    }
    auto fd = frame(0x123, twelve, t + 1000000);
    fd.fd = true;
    fd.bitRateSwitch = true;

    std::vector<uint8_t> bytes;
    const auto header = pcapFileHeader();
    bytes.assign(header.begin(), header.end());
    appendPcapRecord(bytes, classic);
    appendPcapRecord(bytes, extended);
    appendPcapRecord(bytes, fd);

    std::vector<uint8_t> golden = {
        // file header: magic, version 2.4, zone, accuracy, snap length 262144, link type 227
        0xD4, 0xC3, 0xB2, 0xA1, 0x02, 0x00, 0x04, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, //
        0x00, 0x00, 0x04, 0x00, 0xE3, 0x00, 0x00, 0x00,
        // 11-bit 7E0, 3 bytes, padded to the 16-byte can_frame
        0x00, 0xF1, 0x53, 0x65, 0x40, 0xE2, 0x01, 0x00, 0x10, 0, 0, 0, 0x10, 0, 0, 0, //
        0x00, 0x00, 0x07, 0xE0, 0x03, 0x00, 0x00, 0x00, 0x02, 0x10, 0x03, 0, 0, 0, 0, 0,
        // 29-bit 18DAF110 with the extended flag, 8 bytes
        0x00, 0xF1, 0x53, 0x65, 0x41, 0xE2, 0x01, 0x00, 0x10, 0, 0, 0, 0x10, 0, 0, 0, //
        0x98, 0xDA, 0xF1, 0x10, 0x08, 0x00, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8,
        // CAN FD 123 with bit-rate switch: 72-byte canfd_frame, flags FDF | BRS
        0x01, 0xF1, 0x53, 0x65, 0x40, 0xE2, 0x01, 0x00, 0x48, 0, 0, 0, 0x48, 0, 0, 0, //
        0x00, 0x00, 0x01, 0x23, 0x0C, 0x05, 0x00, 0x00, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    golden.resize(golden.size() + 52, 0);
    EXPECT_EQ(bytes, golden);
}

TEST(PcapFormat, IdentifiersAreCutToTheirWidthAndLengthsToTheFrame) {
    // A stray high bit must not become SocketCAN's error or remote flag, nor a length a reader
    // would run past the frame with.
    auto wide = frame(0xFFFFFFFF, {}, 0);
    wide.extended = true;
    wide.length = 70;
    auto narrow = frame(0xFFFF, {}, 0);
    narrow.length = 9;
    std::vector<uint8_t> bytes;
    appendPcapRecord(bytes, wide);
    appendPcapRecord(bytes, narrow);
    ASSERT_EQ(bytes.size(), 2 * (16 + 16u));
    EXPECT_EQ((std::vector<uint8_t>(bytes.begin() + 16, bytes.begin() + 21)),
              (std::vector<uint8_t>{0x9F, 0xFF, 0xFF, 0xFF, 8}));
    EXPECT_EQ((std::vector<uint8_t>(bytes.begin() + 48, bytes.begin() + 53)),
              (std::vector<uint8_t>{0x00, 0x00, 0x07, 0xFF, 8}));
}

} // namespace
} // namespace hx::capture
