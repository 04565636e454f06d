#pragma once
// The reads of the diagnostic session, each printing what it found: data identifiers, the VIN
// (UDS 22 F190, else OBD-II 09 02) and the stored DTCs (UDS 19 02 FF, else OBD-II 03).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "uds_client.h"

namespace hx::diag {

// The printable bytes of a value as text (NULs dropped, others as '.').
std::string valueText(std::span<const uint8_t> bytes);
// A positive 0x22 answer's value for `did`; nullopt when the ECU refused it, or (with *lost set,
// after a message) when it did not answer.
std::optional<std::vector<uint8_t>> readDid(UdsClient& client, uint32_t to, uint16_t did, bool* lost);
// 0 after printing the VIN, else kEcuFailed (*lost set when the ECU did not answer).
int readVin(UdsClient& client, uint32_t to, bool* lost);
// 0 after printing the stored DTCs, else kEcuFailed.
int readDtcs(UdsClient& client, uint32_t to);

} // namespace hx::diag
