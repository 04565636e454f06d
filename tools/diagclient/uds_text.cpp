/*
 * Turns raw UDS and OBD-II answer bytes into readable text. Table lookups give service and NRC
 * names, the DTC helpers format J2012 codes and their status bits, and describeAnswer sorts an
 * answer by its first byte (7F negative, below 0x40 not an answer, else positive). Positive
 * answers go on to positiveDetail, which decodes the data of a few services with the parsers and
 * hexText/valueText. Nothing keeps state between calls.
 */
#include "uds_text.h"

#include <algorithm>
#include <cstdio>

namespace hx::diag {

namespace {

// A byte code and its name; the tables of these are searched in order by find.
struct Name {
    uint8_t code;
    const char* name;
};

// Services not listed here come out as "service 0xNN"; the order does not matter, since the codes
// are unique.
constexpr Name kServices[] = {
    {0x01, "OBD show current data"},
    {0x02, "OBD show freeze frame data"},
    {0x03, "OBD show stored DTCs"},
    {0x04, "OBD clear DTCs"},
    {0x07, "OBD show pending DTCs"},
    {0x09, "OBD request vehicle information"},
    {0x0A, "OBD show permanent DTCs"},
    {0x10, "DiagnosticSessionControl"},
    {0x11, "ECUReset"},
    {0x14, "ClearDiagnosticInformation"},
    {0x19, "ReadDTCInformation"},
    {0x22, "ReadDataByIdentifier"},
    {0x23, "ReadMemoryByAddress"},
    {0x27, "SecurityAccess"},
    {0x28, "CommunicationControl"},
    {0x2E, "WriteDataByIdentifier"},
    {0x2F, "InputOutputControlByIdentifier"},
    {0x31, "RoutineControl"},
    {0x34, "RequestDownload"},
    {0x35, "RequestUpload"},
    {0x36, "TransferData"},
    {0x37, "RequestTransferExit"},
    {0x3D, "WriteMemoryByAddress"},
    {0x3E, "TesterPresent"},
    {0x85, "ControlDTCSetting"},
};

// Codes not listed here come out as "NRC 0xNN".
constexpr Name kNegativeResponses[] = {
    {0x10, "generalReject"},
    {0x11, "serviceNotSupported"},
    {0x12, "subFunctionNotSupported"},
    {0x13, "incorrectMessageLengthOrInvalidFormat"},
    {0x14, "responseTooLong"},
    {0x21, "busyRepeatRequest"},
    {0x22, "conditionsNotCorrect"},
    {0x24, "requestSequenceError"},
    {0x25, "noResponseFromSubnetComponent"},
    {0x26, "failurePreventsExecutionOfRequestedAction"},
    {0x31, "requestOutOfRange"},
    {0x33, "securityAccessDenied"},
    {0x35, "invalidKey"},
    {0x36, "exceededNumberOfAttempts"},
    {0x37, "requiredTimeDelayNotExpired"},
    {0x70, "uploadDownloadNotAccepted"},
    {0x71, "transferDataSuspended"},
    {0x72, "generalProgrammingFailure"},
    {0x73, "wrongBlockSequenceCounter"},
    {0x78, "requestCorrectlyReceivedResponsePending"},
    {0x7E, "subFunctionNotSupportedInActiveSession"},
    {0x7F, "serviceNotSupportedInActiveSession"},
    {0x81, "rpmTooHigh"},
    {0x82, "rpmTooLow"},
    {0x83, "engineIsRunning"},
    {0x84, "engineIsNotRunning"},
    {0x88, "vehicleSpeedTooHigh"},
    {0x92, "voltageTooHigh"},
    {0x93, "voltageTooLow"},
};

// The status bits of ISO 14229's DTC status byte, lowest first.
constexpr const char* kStatusBits[8] = {
    "test failed",
    "failed this cycle",
    "pending",
    "confirmed",
    "not completed since clear",
    "failed since clear",
    "not completed this cycle",
    "warning indicator",
};

// Linear search; nullptr for an unknown code, which each caller replaces with a hex form.
template <size_t N> const char* find(const Name (&table)[N], uint8_t code) {
    for (const Name& n : table) {
        if (n.code == code)
            return n.name;
    }
    return nullptr;
}

// The format must take exactly one unsigned value; the 32-byte buffer also fits longer formats
// like "service 0x%02X".
std::string hexByte(const char* format, unsigned value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The first byte is the most significant: 01 02 03 gives 0x010203. Callers pass at most four
// bytes, since a fifth would push the first out of the 32 bits.
uint32_t bigEndian(std::span<const uint8_t> bytes) {
    uint32_t value = 0;
    for (const uint8_t b : bytes)
        value = value << 8 | b;
    return value;
}

// A data identifier's value: text when every byte is printable (trailing NULs ignored), else hex.
std::string valueText(std::span<const uint8_t> value) {
    // Trailing NULs are dropped so that a zero-padded text value still prints as text: 41 42 00
    // gives "AB" in quotes. An empty or all-NUL value is not printable and goes to hexText, which
    // yields an empty string.
    size_t length = value.size();
    while (length > 0 && value[length - 1] == 0)
        --length;
    bool printable = length > 0;
    for (size_t i = 0; i < length; ++i)
        printable = printable && value[i] >= 0x20 && value[i] < 0x7F;
    if (printable)
        return "\"" + std::string(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(length)) + "\"";
    return hexText(value);
}

// The data part of a positive answer to a few services.
std::string positiveDetail(std::span<const uint8_t> request, std::span<const uint8_t> answer) {
    // describeAnswer has already checked that answer[0] is at least 0x40, so this recovers the
    // request's service: 0x62 gives 0x22.
    const uint8_t service = answer[0] - 0x40;
    if (service == 0x22 && answer.size() >= 3) {
        // One identifier asked: the rest is its value. Several: shown as hex, since only the ECU
        // knows each value's length.
        const std::string id = hexByte("%04X", bigEndian(answer.subspan(1, 2)));
        // A request of exactly three bytes (22 hi lo) names one identifier, so the whole rest of
        // the answer is its value.
        if (request.size() == 3)
            return ": " + id + " = " + valueText(answer.subspan(3));
        return ": " + id + " ...";
    }
    // In 49 02 <message count> <VIN>, the VIN starts at byte 3; size >= 3 keeps subspan(3) in
    // range, though it may be empty.
    if (service == 0x09 && answer.size() >= 3 && answer[1] == 0x02)
        return ": VIN " + valueText(answer.subspan(3));
    if (service == 0x19 && answer.size() >= 3 && answer[1] == 0x02) {
        std::vector<StoredDtc> dtcs;
        if (!parseDtcReport(answer, dtcs))
            return ": malformed DTC report";
        std::string text = ": " + std::to_string(dtcs.size()) + " DTC(s)";
        for (const StoredDtc& d : dtcs)
            text += " " + dtcText(d.dtc) + hexByte("/%02X", d.status);
        return text;
    }
    if (service == 0x03) {
        std::vector<uint16_t> codes;
        if (!parseObdDtcs(answer, codes))
            return ": malformed DTC list";
        std::string text = ": " + std::to_string(codes.size()) + " DTC(s)";
        for (const uint16_t c : codes)
            text += " " + dtcText(c);
        return text;
    }
    // An odd sub-function is a seed request, so its answer carries the seed after two bytes; key
    // answers (even) get no detail.
    if (service == 0x27 && answer.size() >= 2 && answer[1] % 2 == 1)
        return ": seed " + hexText(answer.subspan(2));
    if (service == 0x34 && answer.size() >= 2) {
        // The high nibble of the length-format byte is the width of the block length. It is shown
        // only when the answer is exactly that long and 1 to 4 bytes wide: 74 20 0F FA gives width
        // 2 and 4090 bytes.
        const size_t width = answer[1] >> 4;
        if (answer.size() == 2 + width && width > 0 && width <= 4)
            return ": blocks of up to " + std::to_string(bigEndian(answer.subspan(2))) + " bytes";
    }
    return "";
}

} // namespace

std::string serviceName(uint8_t service) {
    const char* name = find(kServices, service);
    return name ? name : hexByte("service 0x%02X", service);
}

std::string negativeResponseName(uint8_t code) {
    const char* name = find(kNegativeResponses, code);
    return name ? name : hexByte("NRC 0x%02X", code);
}

std::string dtcText(uint16_t code) {
    static constexpr char kSystems[] = {'P', 'C', 'B', 'U'};
    char text[8];
    // The top two bits pick the letter, the next two the first digit, and the low 12 bits the
    // three hex digits: 0x4123 gives 'C', 0 and 123, so "C0123". Five characters and the NUL fit
    // the 8-byte buffer.
    std::snprintf(text, sizeof text, "%c%u%03X", kSystems[code >> 14], static_cast<unsigned>(code >> 12 & 3),
                  static_cast<unsigned>(code & 0xFFF));
    return text;
}

std::string dtcText(uint32_t dtc24) {
    // The upper two bytes hold the code and the low byte the failure type: 0x030113 gives
    // "P0301-13", while 0x030100 gives plain "P0301".
    std::string text = dtcText(static_cast<uint16_t>(dtc24 >> 8));
    if ((dtc24 & 0xFF) != 0)
        text += hexByte("-%02X", dtc24 & 0xFF);
    return text;
}

std::string dtcStatusText(uint8_t status) {
    std::string text;
    for (int bit = 0; bit < 8; ++bit) {
        if (status & (1u << bit))
            text += (text.empty() ? "" : ", ") + std::string(kStatusBits[bit]);
    }
    return text.empty() ? "no bits set" : text;
}

bool parseDtcReport(std::span<const uint8_t> answer, std::vector<StoredDtc>& out) {
    out.clear();
    if (answer.size() < 3 || answer[0] != 0x59 || answer[1] != 0x02 || (answer.size() - 3) % 4 != 0)
        return false;
    for (size_t at = 3; at < answer.size(); at += 4)
        out.push_back({bigEndian(answer.subspan(at, 3)), answer[at + 3]});
    return true;
}

bool parseObdDtcs(std::span<const uint8_t> answer, std::vector<uint16_t>& out) {
    out.clear();
    // The count byte must match the length exactly: 43 02 must be followed by four bytes.
    if (answer.size() < 2 || answer[0] != 0x43 || answer.size() != 2 + 2 * size_t{answer[1]})
        return false;
    for (size_t at = 2; at < answer.size(); at += 2)
        out.push_back(static_cast<uint16_t>(bigEndian(answer.subspan(at, 2))));
    return true;
}

std::string dtcLine(const StoredDtc& dtc) {
    std::string code = dtcText(dtc.dtc);
    // Pads the code to at least 7 characters with at least one space, so "P0301" (5) becomes 7 and
    // "P0301-13" (8) becomes 9; the status lines up for codes without a failure type.
    code.resize(std::max<size_t>(code.size() + 1, 7), ' ');
    return code + hexByte("status 0x%02X (", dtc.status) + dtcStatusText(dtc.status) + ")";
}

std::string hexText(std::span<const uint8_t> bytes) {
    std::string text;
    // Three characters per byte: two digits and a separating space, which the last byte does not
    // need.
    text.reserve(bytes.size() * 3);
    for (const uint8_t b : bytes) {
        if (!text.empty())
            text += ' ';
        text += hexByte("%02X", b);
    }
    return text;
}

std::string printableText(std::span<const uint8_t> bytes) {
    std::string text;
    for (const uint8_t b : bytes)
        text += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
    return text;
}

std::string describeAnswer(std::span<const uint8_t> request, std::span<const uint8_t> answer) {
    if (answer.empty())
        return "empty answer";
    if (answer[0] == 0x7F) {
        // A negative answer needs at least the service byte and the NRC after 7F.
        if (answer.size() < 3)
            return "malformed negative response";
        return "negative response to " + serviceName(answer[1]) + ": " + negativeResponseName(answer[2]) +
               hexByte(" (0x%02X)", answer[2]);
    }
    // A positive answer is the request's service plus 0x40, so a first byte below 0x40 cannot be
    // one.
    if (answer[0] < 0x40)
        return "not an answer (service byte " + hexByte("0x%02X)", answer[0]);
    return "positive response to " + serviceName(answer[0] - 0x40) + positiveDetail(request, answer);
}

} // namespace hx::diag
