#include <gtest/gtest.h>

#include "hx/wire/codes.h"
#include "hx/wire/vni.h"

using namespace hx::wire;

TEST(VniMessage, RoundTripsThroughAFrame) {
    const Bytes data{ctl::kReadSerialNumber};
    const auto f =
        encodeVniFrame(frame::kVniToEngine, {cmd::kSysMngrIoControl, 17, 3, kSystemManagerId}, data);
    ASSERT_TRUE(f);
    const auto fr = parseFrame(*f);
    ASSERT_EQ(fr.status, ParseStatus::Ok);
    EXPECT_EQ(fr.frame.type, frame::kVniToEngine);
    const auto m = parseVniMessage(fr.frame.payload);
    ASSERT_EQ(m.status, ParseStatus::Ok);
    EXPECT_EQ(m.message.header.command, cmd::kSysMngrIoControl);
    EXPECT_EQ(m.message.header.sequence, 17);
    EXPECT_EQ(m.message.header.source, 3);
    EXPECT_EQ(m.message.header.destination, kSystemManagerId);
    EXPECT_EQ(m.message.header.inputSize, 1);
    EXPECT_EQ(Bytes(m.message.data.begin(), m.message.data.end()), data);
}

TEST(VniMessage, FaultsAreTellable) {
    struct Case {
        Bytes payload;
        VniFault fault;
    };
    const std::vector<Case> cases{
        {{6, 1, 254, 3, 0}, VniFault::TooShort},
        {{6, 1, 254, 3, 0, 2, 0xAA}, VniFault::SizeMismatch}, // one byte short
        {{6, 1, 254, 3, 0, 0, 0xAA}, VniFault::SizeMismatch}, // one byte extra
        {{6, 1, 254, 3, 0x10, 0x35}, VniFault::TooLong},      // 4149 declared
    };
    for (const auto& c : cases) {
        const auto m = parseVniMessage(c.payload);
        EXPECT_EQ(m.status, ParseStatus::Malformed);
        EXPECT_EQ(m.fault, c.fault);
        EXPECT_TRUE(m.message.data.empty());
    }
    // The header survives a size mismatch so the receiver can report it.
    EXPECT_EQ(parseVniMessage(cases[1].payload).message.header.sequence, 1);
    EXPECT_EQ(kSizeMismatchText.size() + 1, 38u);
}

TEST(VniMessage, DataLimitIsEnforcedBothWays) {
    EXPECT_TRUE(encodeVniMessage({}, Bytes(kMaxVniData)));
    EXPECT_FALSE(encodeVniMessage({}, Bytes(kMaxVniData + 1)));
    const auto biggest = encodeVniMessage({6, 0, 1, 2}, Bytes(kMaxVniData, 0x5A));
    EXPECT_EQ(parseVniMessage(*biggest).status, ParseStatus::Ok);
}

TEST(Codes, DirectionRuleAndReplyCodes) {
    struct Case {
        uint8_t code;
        bool request;
        std::optional<uint8_t> reply;
    };
    const std::vector<Case> cases{{1, true, 2},     {2, false, {}},   {5, true, 6},     {223, true, 224},
                                  {224, true, {}},  {225, false, {}}, {238, true, 237}, {245, false, {}},
                                  {250, true, 249}, {254, true, 253}, {255, false, {}}, {0, false, {}}};
    for (const auto& c : cases) {
        EXPECT_EQ(isRequestCode(c.code), c.request) << int(c.code);
        EXPECT_EQ(replyCodeFor(c.code), c.reply) << int(c.code);
    }
}

TEST(Codes, ModuleCommandTimeouts) {
    using std::nullopt;
    struct Case {
        uint8_t module;
        uint8_t code;
        std::optional<uint8_t> first;
        Millis supplied;
        std::optional<Millis> expected;
    };
    const std::vector<Case> cases{
        {module::kCan, modcmd::kInitialize, nullopt, Millis{0}, Millis{8000}},
        {module::kJ1939, modcmd::kInitialize, nullopt, Millis{0}, Millis{8000}},
        {module::kIso9141, modcmd::kInitialize, nullopt, Millis{0}, Millis{1000}},
        {module::kAnalog, modcmd::kInitialize, uint8_t{1}, Millis{0}, Millis{1000}},
        {module::kAnalog, modcmd::kInitialize, uint8_t{3}, Millis{0}, Millis{4000}},
        {module::kCan, modcmd::kWriteMessages, uint8_t{0x01}, Millis{0}, Millis{1000}},
        {module::kCan, modcmd::kWriteMessages, uint8_t{0x81}, Millis{0}, Millis{0}}, // windowed
        {module::kJ1939, modcmd::kWriteMessages, uint8_t{0x80}, Millis{0}, Millis{0}},
        {module::kJ1939, modcmd::kWriteMessages, uint8_t{0x00}, Millis{0}, Millis{4000}},
        {module::kIso15765, modcmd::kWriteMessages, uint8_t{0x80}, Millis{0}, Millis{5000}},
        {module::kIso15765, modcmd::kWriteMessages, nullopt, Millis{9000}, Millis{9000}},
        {module::kJ1850Vpw, modcmd::kWriteMessages, nullopt, Millis{0}, Millis{4000}},
        {module::kSciBTransmission, modcmd::kWriteMessages, nullopt, Millis{0}, Millis{1000}},
        {module::kGmUart, modcmd::kIoControl, uint8_t{3}, Millis{0}, Millis{3000}},
        {module::kGmUart, modcmd::kIoControl, uint8_t{2}, Millis{0}, Millis{1000}},
        {module::kIso14230, modcmd::kFastInit, nullopt, Millis{0}, Millis{4000}},
        {module::kUartEchoByte, uebcmd::kWriteMessages, nullopt, Millis{0}, Millis{4000}},
        {module::kUartEchoByte, uebcmd::kFiveBaudInit, nullopt, Millis{0}, Millis{4000}},
        {module::kUartEchoByte, uebcmd::kIoControl, nullopt, Millis{0}, Millis{1000}},
        {module::kUartEchoByte, modcmd::kIoControl, nullopt, Millis{0}, nullopt}, // 19: not a UEB code
        {module::kCan, 2, nullopt, Millis{0}, nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(moduleCommandTimeout(c.module, c.code, c.first, c.supplied), c.expected)
            << int(c.module) << "/" << int(c.code);
    }
}
