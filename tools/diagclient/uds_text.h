#pragma once
// Readable names for what a UDS (ISO 14229) or OBD-II (ISO 15031) ECU answers: service and
// negative-response names, diagnostic trouble codes and their status bits.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace hx::diag {

// "ReadDataByIdentifier" for 0x22, "OBD show current data" for 0x01; "service 0xNN" when unknown.
std::string serviceName(uint8_t service);
// "requestOutOfRange" for 0x31; "NRC 0xNN" when unknown.
std::string negativeResponseName(uint8_t code);

// The two DTC bytes of the SAE J2012 form as text: 0x0301 -> "P0301", 0x4123 -> "C0123",
// 0x9234 -> "B1234", 0xC001 -> "U0001".
std::string dtcText(uint16_t code);
// A three-byte UDS DTC: the J2012 text, and "-XX" when the failure-type byte is not zero.
std::string dtcText(uint32_t dtc24);
// The status byte in words, lowest bit first ("test failed, confirmed"); "no bits set" for 0.
std::string dtcStatusText(uint8_t status);

struct StoredDtc {
    uint32_t dtc = 0; // three bytes: two of the J2012 code, then the failure type
    uint8_t status = 0;
};
// The records of a positive 0x19 02 answer (59 02 <availability mask> then four bytes each);
// false when the answer is not one or its length is not a whole number of records.
bool parseDtcReport(std::span<const uint8_t> answer, std::vector<StoredDtc>& out);
// The codes of a positive OBD 03 answer on CAN (43 <count> then two bytes each); false when malformed.
bool parseObdDtcs(std::span<const uint8_t> answer, std::vector<uint16_t>& out);
// "P0301  status 0x2F (test failed, failed this cycle, pending, confirmed, failed since clear)".
std::string dtcLine(const StoredDtc& dtc);

// Bytes as "62 F1 90 57"; the printable ones as text with '.' for the rest.
std::string hexText(std::span<const uint8_t> bytes);
std::string printableText(std::span<const uint8_t> bytes);

// One line about an answer to `request`: the service, positive or negative (with the NRC's
// name), and what a few services' data mean (the identifier and its text for 0x22, the VIN of
// OBD 09 02, the DTCs of 0x19 02 and OBD 03, the seed of 0x27).
std::string describeAnswer(std::span<const uint8_t> request, std::span<const uint8_t> answer);

} // namespace hx::diag
