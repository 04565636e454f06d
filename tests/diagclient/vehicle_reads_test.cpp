// The diagnostic session's reads over a scripted ECU: UDS first, OBD-II when the ECU refuses the
// UDS service, and what is printed for each.
#include <gtest/gtest.h>

#include "scripted_transport.h"
#include "vehicle_reads.h"

namespace hx::diag {
namespace {

constexpr UdsTiming kTiming{milliseconds(300), milliseconds(100), milliseconds(300), milliseconds(300)};

std::vector<uint8_t> bytes(std::initializer_list<uint8_t> b) {
    return b;
}

TEST(VehicleReads, VinFromUdsElseFromObd) {
    const std::vector<uint8_t> vin{'W', 'Z', 'L', 'S', 'M', 'V', '1', '2', '3',
                                   '4', '5', '6', '7', '8', '9', '0', '1'};
    std::vector<uint8_t> uds = bytes({0x62, 0xF1, 0x90});
    uds.insert(uds.end(), vin.begin(), vin.end());
    std::vector<uint8_t> obd = bytes({0x49, 0x02, 0x01});
    obd.insert(obd.end(), vin.begin(), vin.end());
    struct Case {
        const char* name;
        std::vector<ScriptedTransport::Step> script;
        int result;
        const char* printed;
        std::vector<std::vector<uint8_t>> requests;
    };
    const Case cases[] = {
        {"UDS",
         {{milliseconds(0), sentEvent()}, {milliseconds(0), message(0x7E8, uds)}},
         0,
         "VIN:                 WZLSMV12345678901\n",
         {{0x22, 0xF1, 0x90}}},
        {"OBD-II after a refusal",
         {{milliseconds(0), sentEvent()},
          {milliseconds(0), message(0x7E8, {0x7F, 0x22, 0x31})},
          {milliseconds(0), sentEvent()},
          {milliseconds(0), message(0x7E8, obd)}},
         0,
         "VIN:                 WZLSMV12345678901 (OBD-II)\n",
         {{0x22, 0xF1, 0x90}, {0x09, 0x02}}},
        {"both refused",
         {{milliseconds(0), sentEvent()},
          {milliseconds(0), message(0x7E8, {0x7F, 0x22, 0x31})},
          {milliseconds(0), sentEvent()},
          {milliseconds(0), message(0x7E8, {0x7F, 0x09, 0x12})}},
         kEcuFailed,
         "",
         {{0x22, 0xF1, 0x90}, {0x09, 0x02}}},
        // No answer at all: no second try, which would only wait as long again.
        {"silence", {{milliseconds(0), sentEvent()}}, kEcuFailed, "", {{0x22, 0xF1, 0x90}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTransport transport(c.script);
        UdsClient client(transport, kTiming);
        bool lost = false;
        testing::internal::CaptureStdout();
        const int result = readVin(client, 0x7E0, &lost);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(transport.sent, c.requests);
    }
}

TEST(VehicleReads, DtcsFromUdsElseFromObd) {
    struct Case {
        const char* name;
        std::vector<ScriptedTransport::Step> script;
        int result;
        const char* printed;
    };
    const Case cases[] = {
        {"UDS",
         {{milliseconds(0), sentEvent()},
          {milliseconds(0),
           message(0x7E8, {0x59, 0x02, 0xFF, 0x03, 0x01, 0x00, 0x2F, 0xC1, 0x00, 0x00, 0x24})}},
         0,
         "Stored DTCs:         2\n"
         "  P0301  status 0x2F (test failed, failed this cycle, pending, confirmed, failed since clear)\n"
         "  U0100  status 0x24 (pending, failed since clear)\n"},
        {"OBD-II after a refusal",
         {{milliseconds(0), sentEvent()},
          {milliseconds(0), message(0x7E8, {0x7F, 0x19, 0x11})},
          {milliseconds(0), sentEvent()},
          {milliseconds(0), message(0x7E8, {0x43, 0x02, 0x04, 0x20, 0x41, 0x23})}},
         0,
         "Stored DTCs:         2 (OBD-II)\n  P0420\n  C0123\n"},
        {"malformed UDS report",
         {{milliseconds(0), sentEvent()}, {milliseconds(0), message(0x7E8, {0x59, 0x02, 0xFF, 0x03})}},
         kEcuFailed,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTransport transport(c.script);
        UdsClient client(transport, kTiming);
        testing::internal::CaptureStdout();
        const int result = readDtcs(client, 0x7E0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(result, c.result);
    }
}

} // namespace
} // namespace hx::diag
