// OBD-II framing on the byte buses: the header each request goes out with, and which received
// messages count as answers to the tester.
#include <gtest/gtest.h>

#include "obd_framing.h"

namespace hx::diag {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(ObdFraming, RequestHeaders) {
    const Bytes pid00{0x01, 0x00};
    const Bytes vin{0x09, 0x02};
    struct Case {
        ObdBus bus;
        uint8_t node;
        Bytes request;
        Bytes framed;
    };
    const Case cases[] = {
        {ObdBus::Iso9141, kDefaultPwmNode, pid00, {0x68, 0x6A, 0xF1, 0x01, 0x00}},
        {ObdBus::Vpw, kDefaultPwmNode, vin, {0x68, 0x6A, 0xF1, 0x09, 0x02}},
        // The PWM source is the channel's node address, not the tester's.
        {ObdBus::Pwm, kDefaultPwmNode, pid00, {0x61, 0x6A, 0xF0, 0x01, 0x00}},
        {ObdBus::Pwm, 0xF5, pid00, {0x61, 0x6A, 0xF5, 0x01, 0x00}},
        // ISO 14230-4: the format byte carries the data length.
        {ObdBus::Iso14230, kDefaultPwmNode, pid00, {0xC2, 0x33, 0xF1, 0x01, 0x00}},
        {ObdBus::Iso14230, kDefaultPwmNode, {0x03}, {0xC1, 0x33, 0xF1, 0x03}},
        {ObdBus::Iso14230,
         kDefaultPwmNode,
         {0x01, 0x00, 0x20, 0x40},
         {0xC4, 0x33, 0xF1, 0x01, 0x00, 0x20, 0x40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(obdBusName(c.bus));
        EXPECT_EQ(frameObdRequest(c.bus, c.node, c.request), c.framed);
    }
}

TEST(ObdFraming, AnswersAreToldFromOtherTraffic) {
    struct Case {
        const char* name;
        ObdBus bus;
        Bytes message;
        std::optional<uint8_t> source; // nullopt: not an answer
        Bytes data;
    };
    const Case cases[] = {
        {"9141 answer", ObdBus::Iso9141, {0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE}, 0x10, {0x41, 0x00, 0xBE}},
        {"9141 second ECU", ObdBus::Iso9141, {0x48, 0x6B, 0x18, 0x49, 0x02}, 0x18, {0x49, 0x02}},
        {"9141 own request echoed", ObdBus::Iso9141, {0x68, 0x6A, 0xF1, 0x01, 0x00}, std::nullopt, {}},
        {"9141 header only", ObdBus::Iso9141, {0x48, 0x6B, 0x10}, std::nullopt, {}},
        {"VPW answer", ObdBus::Vpw, {0x48, 0x6B, 0x10, 0x49, 0x02, 0x01}, 0x10, {0x49, 0x02, 0x01}},
        {"VPW other target", ObdBus::Vpw, {0x48, 0x6A, 0x10, 0x49}, std::nullopt, {}},
        {"PWM answer", ObdBus::Pwm, {0x41, 0x6B, 0x10, 0x41, 0x00}, 0x10, {0x41, 0x00}},
        {"PWM takes no VPW header", ObdBus::Pwm, {0x48, 0x6B, 0x10, 0x41, 0x00}, std::nullopt, {}},
        {"KWP answer", ObdBus::Iso14230, {0x83, 0xF1, 0x10, 0x41, 0x00, 0xBE}, 0x10, {0x41, 0x00, 0xBE}},
        {"KWP length byte", ObdBus::Iso14230, {0x80, 0xF1, 0x11, 0x02, 0x49, 0x02}, 0x11, {0x49, 0x02}},
        {"KWP length too short", ObdBus::Iso14230, {0x84, 0xF1, 0x10, 0x41, 0x00, 0xBE}, std::nullopt, {}},
        {"KWP length too long", ObdBus::Iso14230, {0x82, 0xF1, 0x10, 0x41, 0x00, 0xBE}, std::nullopt, {}},
        {"KWP length byte missing data", ObdBus::Iso14230, {0x80, 0xF1, 0x10, 0x05, 0x41}, std::nullopt, {}},
        {"KWP to another tester", ObdBus::Iso14230, {0x82, 0xF2, 0x10, 0x41, 0x00}, std::nullopt, {}},
        {"KWP functional request", ObdBus::Iso14230, {0xC2, 0x33, 0xF1, 0x01, 0x00}, std::nullopt, {}},
        {"empty", ObdBus::Vpw, {}, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = parseObdAnswer(c.bus, c.message);
        ASSERT_EQ(answer.has_value(), c.source.has_value());
        if (answer) {
            EXPECT_EQ(answer->source, *c.source);
            EXPECT_EQ(answer->data, c.data);
        }
    }
}

TEST(ObdFraming, FilterPassesTheBusesAnswers) {
    for (const ObdBus bus : {ObdBus::Iso9141, ObdBus::Iso14230, ObdBus::Vpw, ObdBus::Pwm}) {
        SCOPED_TRACE(obdBusName(bus));
        const ObdAnswerFilter f = obdAnswerFilter(bus);
        ASSERT_EQ(f.mask.size(), f.pattern.size());
        ASSERT_FALSE(f.mask.empty());
        // A request framed for the bus must not pass; an answer must.
        const Bytes request = frameObdRequest(bus, kDefaultPwmNode, Bytes{0x01, 0x00});
        Bytes answer = bus == ObdBus::Iso14230 ? Bytes{0x83, 0xF1, 0x10}
                       : bus == ObdBus::Pwm    ? Bytes{0x41, 0x6B, 0x10}
                                               : Bytes{0x48, 0x6B, 0x10};
        answer.insert(answer.end(), {0x41, 0x00, 0xBE});
        ASSERT_TRUE(parseObdAnswer(bus, answer));
        const auto passes = [&f](const Bytes& m) {
            for (size_t i = 0; i < f.mask.size(); ++i) {
                if ((m[i] & f.mask[i]) != f.pattern[i])
                    return false;
            }
            return true;
        };
        EXPECT_TRUE(passes(answer));
        EXPECT_FALSE(passes(request));
    }
}

TEST(ObdFraming, BusWords) {
    EXPECT_EQ(parseObdBus("iso9141"), ObdBus::Iso9141);
    EXPECT_EQ(parseObdBus("pwm"), ObdBus::Pwm);
    EXPECT_EQ(parseObdBus("can"), ObdBus::Can);
    EXPECT_FALSE(parseObdBus("kline"));
}

} // namespace
} // namespace hx::diag
