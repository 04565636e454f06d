// What hx-diag makes of ECU answers: DTC texts and status words, service and NRC names, the
// decoding line of `uds`, request bytes from the command line, CRC-32 and the security key.
#include <gtest/gtest.h>

#include "crc32.h"
#include "hex_text.h"
#include "security_key.h"
#include "uds_text.h"

namespace hx::diag {
namespace {

TEST(UdsText, DtcCodesFollowTheLetterAndDigitLayout) {
    const std::pair<uint16_t, const char*> cases[] = {
        {0x0301, "P0301"}, {0x0000, "P0000"}, {0x1ABC, "P1ABC"}, {0x3FFF, "P3FFF"},
        {0x4123, "C0123"}, {0x9234, "B1234"}, {0xC001, "U0001"}, {0xFFFF, "U3FFF"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(dtcText(code), text) << std::hex << code;
    // Three-byte UDS form: the failure-type byte shows only when it is set.
    EXPECT_EQ(dtcText(uint32_t{0x030100}), "P0301");
    EXPECT_EQ(dtcText(uint32_t{0xC1551A}), "U0155-1A");
}

TEST(UdsText, StatusBitsReadAsWordsLowestFirst) {
    EXPECT_EQ(dtcStatusText(0x2F), "test failed, failed this cycle, pending, confirmed, failed since clear");
    EXPECT_EQ(dtcStatusText(0x08), "confirmed");
    EXPECT_EQ(dtcStatusText(0x80), "warning indicator");
    EXPECT_EQ(dtcStatusText(0x50), "not completed since clear, not completed this cycle");
    EXPECT_EQ(dtcStatusText(0x00), "no bits set");
    EXPECT_EQ(dtcLine({0x030100, 0x09}), "P0301  status 0x09 (test failed, confirmed)");
}

TEST(UdsText, DtcReportsParseOnlyWhenWhole) {
    std::vector<StoredDtc> dtcs;
    const std::vector<uint8_t> two{0x59, 0x02, 0xFF, 0x03, 0x01, 0x00, 0x2F, 0xC1, 0x55, 0x1A, 0x08};
    ASSERT_TRUE(parseDtcReport(two, dtcs));
    ASSERT_EQ(dtcs.size(), 2u);
    EXPECT_EQ(dtcs[0].dtc, 0x030100u);
    EXPECT_EQ(dtcs[0].status, 0x2F);
    EXPECT_EQ(dtcs[1].dtc, 0xC1551Au);
    EXPECT_EQ(dtcs[1].status, 0x08);
    const std::vector<uint8_t> none{0x59, 0x02, 0xFF};
    ASSERT_TRUE(parseDtcReport(none, dtcs));
    EXPECT_TRUE(dtcs.empty());
    for (const std::vector<uint8_t>& bad :
         {std::vector<uint8_t>{0x59, 0x02, 0xFF, 0x03, 0x01, 0x00}, std::vector<uint8_t>{0x59, 0x01, 0xFF},
          std::vector<uint8_t>{0x7F, 0x19, 0x31}, std::vector<uint8_t>{}})
        EXPECT_FALSE(parseDtcReport(bad, dtcs)) << hexText(bad);

    std::vector<uint16_t> codes;
    const std::vector<uint8_t> obd{0x43, 0x02, 0x03, 0x01, 0x41, 0x23};
    ASSERT_TRUE(parseObdDtcs(obd, codes));
    EXPECT_EQ(codes, (std::vector<uint16_t>{0x0301, 0x4123}));
    const std::vector<uint8_t> shortObd{0x43, 0x02, 0x03, 0x01};
    EXPECT_FALSE(parseObdDtcs(shortObd, codes));
}

TEST(UdsText, NamesOfServicesAndNegativeResponses) {
    EXPECT_EQ(serviceName(0x22), "ReadDataByIdentifier");
    EXPECT_EQ(serviceName(0x09), "OBD request vehicle information");
    EXPECT_EQ(serviceName(0xA5), "service 0xA5");
    const std::pair<uint8_t, const char*> nrcs[] = {
        {0x11, "serviceNotSupported"},
        {0x13, "incorrectMessageLengthOrInvalidFormat"},
        {0x22, "conditionsNotCorrect"},
        {0x24, "requestSequenceError"},
        {0x31, "requestOutOfRange"},
        {0x33, "securityAccessDenied"},
        {0x35, "invalidKey"},
        {0x36, "exceededNumberOfAttempts"},
        {0x70, "uploadDownloadNotAccepted"},
        {0x72, "generalProgrammingFailure"},
        {0x73, "wrongBlockSequenceCounter"},
        {0x78, "requestCorrectlyReceivedResponsePending"},
        {0x7F, "serviceNotSupportedInActiveSession"},
        {0x42, "NRC 0x42"},
    };
    for (const auto& [code, name] : nrcs)
        EXPECT_EQ(negativeResponseName(code), name);
}

TEST(UdsText, AnswersAreDescribedByService) {
    struct Case {
        std::vector<uint8_t> request;
        std::vector<uint8_t> answer;
        const char* text;
    };
    const Case cases[] = {
        {{0x22, 0xF1, 0x90},
         {0x62, 0xF1, 0x90, 'W', 'V', 'W', '1'},
         "positive response to ReadDataByIdentifier: F190 = \"WVW1\""},
        {{0x22, 0xF1, 0x8C},
         {0x62, 0xF1, 0x8C, 0x01, 0x02},
         "positive response to ReadDataByIdentifier: F18C = 01 02"},
        {{0x22, 0xF1, 0x90},
         {0x7F, 0x22, 0x31},
         "negative response to ReadDataByIdentifier: requestOutOfRange (0x31)"},
        {{0x09, 0x02},
         {0x49, 0x02, 0x01, 'A', 'B'},
         "positive response to OBD request vehicle information: VIN \"AB\""},
        {{0x19, 0x02, 0xFF},
         {0x59, 0x02, 0xFF, 0x03, 0x01, 0x00, 0x2F},
         "positive response to ReadDTCInformation: 1 DTC(s) P0301/2F"},
        {{0x03}, {0x43, 0x01, 0xC0, 0x01}, "positive response to OBD show stored DTCs: 1 DTC(s) U0001"},
        {{0x27, 0x01}, {0x67, 0x01, 0x12, 0x34}, "positive response to SecurityAccess: seed 12 34"},
        {{0x34, 0x00, 0x44},
         {0x74, 0x20, 0x0F, 0xFF},
         "positive response to RequestDownload: blocks of up to 4095 bytes"},
        {{0x3E, 0x00}, {0x7E, 0x00}, "positive response to TesterPresent"},
        {{0x3E, 0x00}, {0x7F, 0x3E}, "malformed negative response"},
        {{0x3E, 0x00}, {0x12}, "not an answer (service byte 0x12)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describeAnswer(c.request, c.answer), c.text);
}

TEST(UdsText, RequestBytesFromTheCommandLine) {
    EXPECT_EQ(parseHexBytes("22F190"), (std::vector<uint8_t>{0x22, 0xF1, 0x90}));
    EXPECT_EQ(parseHexBytes("22 f1.90"), (std::vector<uint8_t>{0x22, 0xF1, 0x90}));
    for (const char* bad : {"", "2", "22F", "2 2", "22G0", "  "})
        EXPECT_FALSE(parseHexBytes(bad)) << bad;
}

TEST(UdsText, Crc32OfKnownVectors) {
    const std::string check = "123456789";
    EXPECT_EQ(crc32(std::span(reinterpret_cast<const uint8_t*>(check.data()), check.size())), 0xCBF43926u);
    EXPECT_EQ(crc32({}), 0u);
    // Added in pieces it is the same as at once.
    Crc32 pieces;
    pieces.add(std::span(reinterpret_cast<const uint8_t*>(check.data()), 4));
    pieces.add(std::span(reinterpret_cast<const uint8_t*>(check.data()) + 4, 5));
    EXPECT_EQ(pieces.value(), 0xCBF43926u);
}

TEST(UdsText, SecurityKeyIsTheMaskedSeedRotated) {
    const std::vector<uint8_t> seed{0x12, 0x34, 0x56, 0x78};
    // The ECU's documented example: seed 12345678 under mask 5A17C3E9 gives 11CAC8A4.
    EXPECT_EQ(keyFromSeed(seed, 0x5A17C3E9), (std::vector<uint8_t>{0x11, 0xCA, 0xC8, 0xA4}));
    EXPECT_EQ(keyFromSeed(seed, kDefaultSecurityMask), keyFromSeed(seed, 0x5A17C3E9));
    // Without a mask only the rotation is left; the top bits come round to the bottom.
    const std::vector<uint8_t> high{0x80, 0x00, 0x00, 0x01};
    EXPECT_EQ(keyFromSeed(high, 0), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0xC0}));
    const std::vector<uint8_t> shortSeed{1, 2};
    EXPECT_FALSE(keyFromSeed(shortSeed, 0));
}

} // namespace
} // namespace hx::diag
