/*
 * Reads the VIN and the stored DTCs from one ECU through UdsClient: it tries the UDS service first
 * and falls back to the OBD-II one when the ECU answers, but not positively. readDid sends 22
 * <did> and returns only the value bytes of a matching positive answer. The caller-owned *lost
 * flag records that the ECU gave no answer at all, which stops readVin from trying the fallback.
 * Failures are printed through reportFailure, whose kEcuFailed becomes the command's exit code.
 */
#include "vehicle_reads.h"

#include <cstdio>

#include "uds_text.h"

namespace hx::diag {

namespace {
// The exit code of a command that is done (the session's own kDone).
constexpr int kDone = 0;
// Where a data identifier's value starts in a positive 0x22 answer.
constexpr size_t kDidValue = 3;
} // namespace

// NUL bytes are dropped anywhere in the value, not just at its end, and other unprintable bytes
// become '.'; the text can therefore be shorter than the value.
std::string valueText(std::span<const uint8_t> bytes) {
    std::string out;
    for (const uint8_t b : bytes) {
        if (b != 0)
            out += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
    }
    return out;
}

// A positive answer to 0x22 for `did`, or nullopt (after a message for a time-out or failure).
std::optional<std::vector<uint8_t>> readDid(UdsClient& client, uint32_t to, uint16_t did, bool* lost) {
    // The identifier goes big-endian into the request: 0xF190 gives 22 F1 90.
    const std::vector<uint8_t> request{0x22, static_cast<uint8_t>(did >> 8), static_cast<uint8_t>(did)};
    const UdsOutcome outcome = client.request(to, request);
    // readDid only ever sets *lost and never clears it, so the caller has to start it at false.
    if (!outcome.answered()) {
        *lost = true;
        char what[48];
        std::snprintf(what, sizeof what, "reading data identifier %04X", did);
        reportFailure(what, outcome, client.timing());
        return std::nullopt;
    }
    const auto& answer = outcome.replies[0].data;
    // A negative answer, or one that echoes another identifier, gives nullopt without a message
    // and leaves *lost alone; that is what lets readVin fall back.
    if (!outcome.positive() || answer.size() < kDidValue || answer[1] != request[1] ||
        answer[2] != request[2])
        return std::nullopt;
    return std::vector<uint8_t>(answer.begin() + kDidValue, answer.end());
}

int readVin(UdsClient& client, uint32_t to, bool* lost) {
    if (const auto vin = readDid(client, to, 0xF190, lost)) {
        std::printf("VIN:                 %s\n", valueText(*vin).c_str());
        return kDone;
    }
    // An ECU that did not answer the UDS read is not asked the OBD-II question.
    if (*lost)
        return kEcuFailed;
    // OBD-II: 49 02 <message count> <VIN>.
    const std::vector<uint8_t> request{0x09, 0x02};
    const UdsOutcome outcome = client.request(to, request);
    // More than three bytes means at least one VIN byte follows 49 02 <count>; data[1] must echo
    // the info type 02.
    if (outcome.positive() && outcome.replies[0].data.size() > 3 && outcome.replies[0].data[1] == 0x02) {
        std::printf("VIN:                 %s (OBD-II)\n",
                    valueText(std::span(outcome.replies[0].data).subspan(3)).c_str());
        return kDone;
    }
    *lost = !outcome.answered();
    return reportFailure("reading the VIN", outcome, client.timing());
}

int readDtcs(UdsClient& client, uint32_t to) {
    const std::vector<uint8_t> request{0x19, 0x02, 0xFF};
    const UdsOutcome outcome = client.request(to, request);
    if (outcome.positive()) {
        std::vector<StoredDtc> dtcs;
        if (!parseDtcReport(outcome.replies[0].data, dtcs)) {
            std::fprintf(stderr, "hx-diag: reading DTCs: malformed answer %s\n",
                         hexText(outcome.replies[0].data).c_str());
            return kEcuFailed;
        }
        std::printf("Stored DTCs:         %zu\n", dtcs.size());
        for (const StoredDtc& d : dtcs)
            std::printf("  %s\n", dtcLine(d).c_str());
        return kDone;
    }
    // Without any answer there is no fallback; the time-out or transport failure is reported as it
    // is.
    if (!outcome.answered())
        return reportFailure("reading DTCs", outcome, client.timing());
    // An ECU without UDS DTC services: OBD-II stored DTCs, which carry no status byte.
    const std::vector<uint8_t> obd{0x03};
    const UdsOutcome fallback = client.request(to, obd);
    std::vector<uint16_t> codes;
    if (!fallback.positive() || !parseObdDtcs(fallback.replies[0].data, codes))
        return reportFailure("reading DTCs", fallback.answered() ? fallback : outcome, client.timing());
    std::printf("Stored DTCs:         %zu (OBD-II)\n", codes.size());
    for (const uint16_t c : codes)
        std::printf("  %s\n", dtcText(c).c_str());
    return kDone;
}

} // namespace hx::diag
