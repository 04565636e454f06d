/*
 * Tests the frame codec. encodeFrame lays out a type byte, a two-byte big-endian length, the
 * payload and one checksum byte. parseFrame returns a status, a fault and the number of bytes
 * consumed, so a caller can step through a stream even past bad frames.
 */
#include <gtest/gtest.h>

#include "hx/wire/frame.h"

using namespace hx::wire;

TEST(Frame, EncodesTypeLengthPayloadAndChecksum) {
    const Bytes payload{0x01, 0x02, 0xFF};
    const auto f = encodeFrame(0x14, payload);
    ASSERT_TRUE(f);
    // The checksum is the low byte of the sum of every earlier byte: 0x14+0+3+1+2+0xFF = 0x119,
    // which gives 0x19.
    const Bytes expected{0x14, 0x00, 0x03, 0x01, 0x02, 0xFF, static_cast<uint8_t>(0x14 + 3 + 1 + 2 + 0xFF)};
    EXPECT_EQ(*f, expected);
}

TEST(Frame, RoundTripsAndReportsConsumedBytesWithTrailingData) {
    Bytes payload(300);
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<uint8_t>(i * 7);
    }
    auto f = *encodeFrame(0x02, payload);
    f.push_back(0xAA); // start of the next frame
    const auto r = parseFrame(f);
    ASSERT_EQ(r.status, ParseStatus::Ok);
    EXPECT_EQ(r.frame.type, 0x02);
    EXPECT_EQ(Bytes(r.frame.payload.begin(), r.frame.payload.end()), payload);
    // 300 payload bytes plus 4 bytes of overhead make 304; the trailing 0xAA is left for the next
    // parse.
    EXPECT_EQ(r.consumed, payload.size() + 4);
}

TEST(Frame, EveryTruncationNeedsMore) {
    const auto f = *encodeFrame(0x11, Bytes{0, 0x1D, 0x4C});
    // Every prefix from 0 bytes up to one byte short of the frame must wait for more data and
    // consume nothing.
    for (size_t n = 0; n < f.size(); ++n) {
        const auto r = parseFrame(ByteView(f).first(n));
        EXPECT_EQ(r.status, ParseStatus::NeedMore) << n;
        EXPECT_EQ(r.consumed, 0u);
    }
}

TEST(Frame, BadChecksumIsDroppedButKeepsTheStreamInStep) {
    auto f = *encodeFrame(0x10, Bytes{0, 1, 'A', 0});
    f.back() ^= 0x01;
    const auto r = parseFrame(f);
    EXPECT_EQ(r.status, ParseStatus::Malformed);
    EXPECT_EQ(r.fault, FrameFault::BadChecksum);
    // The whole bad frame is consumed, so the next parse starts at the following frame.
    EXPECT_EQ(r.consumed, f.size());
    EXPECT_NE(r.computedChecksum, r.receivedChecksum);
    EXPECT_TRUE(r.frame.payload.empty());
}

TEST(Frame, LengthAboveTheLimitIsRefusedBeforeWaitingForIt) {
    const Bytes header{0x14, 0x10, 0x3A}; // 4154: the largest VNI message
    EXPECT_TRUE(parseFrameHeader(header));
    const Bytes tooLong{0x14, 0x10, 0x3B}; // 4155
    EXPECT_FALSE(parseFrameHeader(tooLong));
    const auto r = parseFrame(tooLong);
    EXPECT_EQ(r.status, ParseStatus::Malformed);
    EXPECT_EQ(r.fault, FrameFault::TooLong);
    // The header alone is enough to refuse the length, so the parser never waits for a payload of
    // that size.
    EXPECT_EQ(r.consumed, 0u);
    EXPECT_FALSE(encodeFrame(0x02, Bytes(kMaxFramePayload + 1)));
    EXPECT_TRUE(encodeFrame(0x02, Bytes(kMaxFramePayload)));
}
