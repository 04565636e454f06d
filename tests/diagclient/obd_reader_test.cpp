// The bus-neutral OBD-II reads over a scripted transport: the VIN assembled from its numbered
// messages, the chain of supported-PID bitmaps, and what ends a read in error.
#include <gtest/gtest.h>

#include "obd_reader.h"
#include "scripted_transport.h"

namespace hx::diag {
namespace {

using Bytes = std::vector<uint8_t>;
using Answers = std::vector<Bytes>;

constexpr ObdTiming kTiming{milliseconds(200), milliseconds(100), milliseconds(300)};
const std::string kVin = "WZLSMV12345678901";

// Message n (1..5) of the VIN on a byte bus: 49 02 n and four bytes, the first led by three zeros.
Bytes vinMessage(unsigned n, const std::string& vin = kVin) {
    Bytes m{0x49, 0x02, static_cast<uint8_t>(n)};
    for (int i = 0; i < 4; ++i) {
        const int at = static_cast<int>(n - 1) * 4 + i - 3;
        m.push_back(at < 0 ? 0 : static_cast<uint8_t>(vin[static_cast<size_t>(at)]));
    }
    return m;
}

TEST(ObdVin, AssemblyFromNumberedMessages) {
    Bytes canVin{0x49, 0x02, 0x01};
    canVin.insert(canVin.end(), kVin.begin(), kVin.end());
    Bytes changed = vinMessage(2);
    changed[4] ^= 1;
    struct Case {
        const char* name;
        Answers answers;
        unsigned messages;
        std::optional<std::string> vin;
        const char* error;
    };
    const Case cases[] = {
        {"in order",
         {vinMessage(1), vinMessage(2), vinMessage(3), vinMessage(4), vinMessage(5)},
         5,
         kVin,
         ""},
        {"out of order",
         {vinMessage(4), vinMessage(2), vinMessage(5), vinMessage(1), vinMessage(3)},
         5,
         kVin,
         ""},
        {"identical repeat",
         {vinMessage(1), vinMessage(2), vinMessage(2), vinMessage(3), vinMessage(4), vinMessage(5)},
         5,
         kVin,
         ""},
        {"repeat with other bytes",
         {vinMessage(1), vinMessage(2), changed, vinMessage(3), vinMessage(4), vinMessage(5)},
         5,
         std::nullopt,
         "VIN message 2 came twice with different bytes"},
        {"one missing",
         {vinMessage(1), vinMessage(2), vinMessage(4), vinMessage(5)},
         5,
         std::nullopt,
         "VIN message(s) 3 of 5 missing"},
        {"several missing", {vinMessage(5)}, 5, std::nullopt, "VIN message(s) 1, 2, 3, 4 of 5 missing"},
        {"counter beyond the count",
         {vinMessage(1),
          vinMessage(2),
          vinMessage(3),
          vinMessage(4),
          vinMessage(5),
          {0x49, 0x02, 0x06, 1, 2, 3, 4}},
         5,
         std::nullopt,
         "malformed VIN message 49 02 06 01 02 03 04"},
        {"short message", {{0x49, 0x02, 0x01, 0x00}}, 5, std::nullopt, "malformed VIN message 49 02 01 00"},
        {"CAN: one message", {canVin}, 1, kVin, ""},
        {"CAN: a byte-bus part",
         {vinMessage(1)},
         1,
         std::nullopt,
         "malformed VIN message 49 02 01 00 00 00 57"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_EQ(assembleVin(c.answers, c.messages, &error), c.vin);
        EXPECT_EQ(error, c.error);
    }
}

TEST(ObdVin, ReadKeepsToTheFirstEcuAndSkipsOtherAnswers) {
    Bytes otherVin = vinMessage(3, "XXXXXXXXXXXXXXXXX");
    ScriptedTransport transport({
        {milliseconds(0), message(0x10, vinMessage(2))},
        {milliseconds(0), message(0x18, otherVin)},                 // a second ECU's part
        {milliseconds(0), message(0x10, {0x41, 0x00, 1, 2, 3, 4})}, // a late answer to another request
        {milliseconds(0), message(0x10, vinMessage(1))},
        {milliseconds(0), message(0x10, vinMessage(5))},
        {milliseconds(0), message(0x10, vinMessage(2))}, // a repeat is no fifth message
        {milliseconds(0), message(0x10, vinMessage(3))},
        {milliseconds(0), message(0x10, vinMessage(4))},
    });
    ObdReader reader(transport, 0, 5, kTiming);
    std::string error;
    EXPECT_EQ(reader.vin(&error), kVin) << error;
    EXPECT_EQ(transport.sent, Answers{(Bytes{0x09, 0x02})});
    EXPECT_EQ(reader.ecu(), 0x10u);
}

TEST(ObdVin, ReadFailures) {
    struct Case {
        const char* name;
        std::vector<ScriptedTransport::Step> script;
        bool accept;
        const char* error;
    };
    const Case cases[] = {
        // The fourth never comes: an error naming it after the next-answer time, not a short VIN.
        {"missing message",
         {{milliseconds(0), message(0x10, vinMessage(1))},
          {milliseconds(0), message(0x10, vinMessage(2))},
          {milliseconds(0), message(0x10, vinMessage(3))},
          {milliseconds(0), message(0x10, vinMessage(5))}},
         true,
         "VIN message(s) 4 of 5 missing"},
        {"silence", {}, true, "no answer within 200 ms"},
        {"refused",
         {{milliseconds(0), message(0x10, {0x7F, 0x09, 0x12})}},
         true,
         "negative response 0x12 subFunctionNotSupported"},
        {"not sent", {}, false, "the request was refused"},
        {"transport failed", {{milliseconds(0), {Kind::Failed, 0, {}}}}, true, "the transport failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTransport transport(c.script, c.accept);
        ObdReader reader(transport, 0, 5, kTiming);
        std::string error;
        EXPECT_FALSE(reader.vin(&error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(ObdPids, BitmapsAreFollowedWhileTheyAnnounceTheNext) {
    // PID 00: 01 05 0C 0D 1C 20 (announces 20); PID 20: 21 2F (announces nothing further).
    const Bytes pid00{0x41, 0x00, 0x88, 0x18, 0x00, 0x11};
    const Bytes pid20{0x41, 0x20, 0x80, 0x02, 0x00, 0x00};
    ScriptedTransport transport({
        {milliseconds(0), sentEvent()},
        {milliseconds(0), message(0x7E8, {0x7F, 0x01, 0x78})}, // response pending, then the answer
        {milliseconds(0), message(0x7E9, {0x41, 0x00, 0xFF, 0xFF, 0xFF, 0xFF})}, // another ECU, later
        {milliseconds(0), message(0x7E8, pid00)},
        {milliseconds(0), message(0x7E8, pid20)},
    });
    ObdReader reader(transport, 0x7DF, 1, kTiming);
    std::string error;
    const auto pids = reader.supportedPids(&error);
    ASSERT_TRUE(pids) << error;
    EXPECT_EQ(*pids, (Bytes{0x01, 0x05, 0x0C, 0x0D, 0x1C, 0x20, 0x21, 0x2F}));
    EXPECT_EQ(transport.sent, (Answers{{0x01, 0x00}, {0x01, 0x20}}));
    EXPECT_EQ(transport.sentTo, (std::vector<uint32_t>{0x7DF, 0x7DF}));
    EXPECT_EQ(reader.ecu(), 0x7E8u);
}

TEST(ObdPids, FailureOfAFollowingBitmapIsAnError) {
    ScriptedTransport transport({{milliseconds(0), message(0x10, {0x41, 0x00, 0x00, 0x00, 0x00, 0x01})}});
    ObdReader reader(transport, 0, 5, kTiming);
    std::string error;
    EXPECT_FALSE(reader.supportedPids(&error));
    EXPECT_EQ(error, "no answer within 200 ms");
    EXPECT_EQ(transport.sent, (Answers{{0x01, 0x00}, {0x01, 0x20}}));
}

TEST(ObdPids, MalformedBitmap) {
    ScriptedTransport transport({{milliseconds(0), message(0x10, {0x41, 0x00, 0xBE})}});
    ObdReader reader(transport, 0, 5, kTiming);
    std::string error;
    EXPECT_FALSE(reader.supportedPids(&error));
    EXPECT_EQ(error, "malformed answer 41 00 BE");
}

} // namespace
} // namespace hx::diag
