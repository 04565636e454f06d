// The frame and filter texts of hx-diag's command line and the lines it prints.
#include <gtest/gtest.h>

#include "can_text.h"

namespace hx::diag {
namespace {

TEST(CanText, FramesParseByTheirWidthAndLengthLimits) {
    struct Case {
        const char* text;
        size_t maxData;
        bool ok;
        uint32_t id;
        bool extended;
        std::vector<uint8_t> data;
    };
    // Three hex digits give an 11-bit identifier and eight give a 29-bit one; data is hex pairs,
    // optionally separated by dots, in either case, up to maxData bytes.
    const Case cases[] = {
        {"7E0#02010D", 8, true, 0x7E0, false, {0x02, 0x01, 0x0D}},
        {"7e0#02.01.0d", 8, true, 0x7E0, false, {0x02, 0x01, 0x0D}},
        {"1#", 8, true, 0x1, false, {}},
        {"18DAF110#3E00", 8, true, 0x18DAF110, true, {0x3E, 0x00}},
        {"00000123#", 8, true, 0x123, true, {}},
        {"7FF#0102030405060708", 8, true, 0x7FF, false, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"7FF#010203040506070809", 8, false, 0, false, {}},
        {"7FF#010203040506070809", 64, true, 0x7FF, false, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"800#01", 8, false, 0, false, {}},      // beyond 11 bits
        {"0123#01", 8, false, 0, false, {}},     // 4 digits: neither width
        {"20000000#01", 8, false, 0, false, {}}, // beyond 29 bits
        {"7E0#0", 8, false, 0, false, {}},       // half a byte
        {"7E0#0G", 8, false, 0, false, {}},
        {"7E0", 8, false, 0, false, {}},
        {"#01", 8, false, 0, false, {}},
        {"-7E0#01", 8, false, 0, false, {}},
    };
    for (const Case& c : cases) {
        const auto frame = parseFrame(c.text, c.maxData);
        ASSERT_EQ(frame.has_value(), c.ok) << c.text;
        if (!frame)
            continue;
        EXPECT_EQ(frame->id, c.id) << c.text;
        EXPECT_EQ(frame->extended, c.extended) << c.text;
        EXPECT_EQ(frame->data, c.data) << c.text;
    }
    // messageBytes puts the identifier first as four big-endian bytes, then the data.
    EXPECT_EQ(messageBytes(*parseFrame("18DAF110#3E", 8)),
              (std::vector<uint8_t>{0x18, 0xDA, 0xF1, 0x10, 0x3E}));
}

TEST(CanText, FiltersTakeTheWidthOfTheirIdentifier) {
    const auto narrow = parseFilter("7E8:7FF");
    ASSERT_TRUE(narrow);
    EXPECT_EQ(narrow->id, 0x7E8u);
    EXPECT_EQ(narrow->mask, 0x7FFu);
    EXPECT_FALSE(narrow->extended);
    const auto wide = parseFilter("18DAF100:1FFFFF00");
    ASSERT_TRUE(wide);
    EXPECT_TRUE(wide->extended);
    EXPECT_EQ(wide->mask, 0x1FFFFF00u);
    // A filter needs exactly one colon with text on both sides, and its mask must fit the width
    // its identifier set: FFF exceeds 11 bits and 3FFFFFFF exceeds 29.
    for (const char* bad : {"7E8", "7E8:", ":7FF", "7E8:FFF", "18DAF100:3FFFFFFF", "7E8:7FF:1"})
        EXPECT_FALSE(parseFilter(bad)) << bad;
}

TEST(CanText, MessageLinesShowTimeDirectionIdentifierAndData) {
    uint8_t classic[] = {0x00, 0x00, 0x07, 0xE8, 0x42, 0x01, 0x0D};
    PASSTHRU_MSG rx{CAN, 0, 0, 0, 12345678, sizeof classic, 0, classic, sizeof classic};
    // The timestamp in microseconds, 12345678, prints as 12.345678, and [3] is the 7 bytes less
    // the 4 identifier bytes.
    EXPECT_EQ(formatMessage(rx), "    12.345678  Rx  7E8       [3]  42 01 0D");
    uint8_t wide[] = {0x18, 0xDA, 0xF1, 0x10};
    PASSTHRU_MSG tx{CAN, 0, TX_MSG_TYPE | CAN_29BIT_ID, 0, 5, sizeof wide, 0, wide, sizeof wide};
    EXPECT_EQ(formatMessage(tx), "     0.000005  Tx  18DAF110  [0] ");
    uint8_t fd[16] = {0x00, 0x00, 0x01, 0x23};
    // Sixteen bytes less the four identifier bytes gives [12], and the FD and BRS flags are shown
    // after the identifier.
    PASSTHRU_MSG fdMsg{FD_CAN_PS, 0, CAN_FD_FORMAT | CAN_FD_BRS, 0, 0, sizeof fd, 0, fd, sizeof fd};
    EXPECT_EQ(formatMessage(fdMsg),
              "     0.000000  Rx  123      FD BRS  [12]  00 00 00 00 00 00 00 00 00 00 00 00");
    // A record whose data did not fit its buffer shows what it holds and its real length.
    PASSTHRU_MSG cut{CAN, 0, 0, 0, 0, 12, 0, classic, 6};
    // The stated length 12 gives [8], but only 6 bytes are held, so just 2 data bytes print.
    EXPECT_EQ(formatMessage(cut), "     0.000000  Rx  7E8       [8]  42 01");
    PASSTHRU_MSG empty{CAN, 0, 0, 0, 0, 2, 0, classic, 2};
    // A record shorter than the four identifier bytes prints its length and no identifier.
    EXPECT_EQ(formatMessage(empty), "     0.000000  Rx  (2 bytes, no identifier)");
}

} // namespace
} // namespace hx::diag
