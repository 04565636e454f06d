#include <gtest/gtest.h>

#include "hx/wire/codes.h"
#include "hx/wire/sysmngr.h"

using namespace hx::wire;

TEST(SysMngrTexts, ErrorLogTimeUsesATwelveHourClock) {
    EXPECT_EQ(formatErrorLogTime(3, 7, 2026, 0, 5, 9), "03/07/2026 12:05:09 AM");
    EXPECT_EQ(formatErrorLogTime(12, 31, 2026, 13, 0, 0), "12/31/2026  1:00:00 PM");
    EXPECT_EQ(formatErrorLogTime(1, 1, 2027, 12, 30, 0), "01/01/2027 12:30:00 PM");
}

TEST(SysMngrTexts, DataStorageRoundTripsAndStaysBounded) {
    const std::vector<uint32_t> values{0, 0x1a, 0xFFFFFFFF};
    const auto text = formatDataStorage(values);
    EXPECT_EQ(text, "0,1a,ffffffff,");
    EXPECT_EQ(parseDataStorage(text, 10), values);
    EXPECT_EQ(parseDataStorage(text, 2), (std::vector<uint32_t>{0, 0x1a}));
    EXPECT_EQ(parseDataStorage("", 4), std::vector<uint32_t>{});
    EXPECT_FALSE(parseDataStorage("12,zz,", 4));
    EXPECT_FALSE(parseDataStorage("1ffffffff,", 4)); // does not fit 32 bits

    const std::vector<uint32_t> many(100, 0xFFFFFFFF);
    const auto bounded = formatDataStorage(many);
    EXPECT_LE(bounded.size(), kMaxDataStorageText);
    EXPECT_EQ(bounded.back(), ',');
}

TEST(SysMngrTexts, ControlReplyTextIsBoundedAndChecked) {
    const Bytes reply{ctl::kReadSerialNumber, 'S', 'N', '1', 0, 'x'};
    EXPECT_EQ(controlReplyText(ctl::kReadSerialNumber, reply, 80), "SN1");
    EXPECT_EQ(controlReplyText(ctl::kReadSerialNumber, reply, 2), "SN");
    EXPECT_FALSE(controlReplyText(ctl::kReadHwVersion, reply, 80));
    EXPECT_FALSE(controlReplyText(ctl::kReadSerialNumber, Bytes{ctl::kReadSerialNumber}, 80));
    const Bytes unterminated{ctl::kReadFwVersion, 'v', '1'};
    EXPECT_EQ(controlReplyText(ctl::kReadFwVersion, unterminated, 80), "v1");

    char field[4];
    EXPECT_EQ(copyText(field, sizeof field, "abcdef"), 3u);
    EXPECT_STREQ(field, "abc");
}
