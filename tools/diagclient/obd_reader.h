#pragma once
// The OBD-II reads of `hx-diag obd`, the same on every bus: the supported PIDs of service 01 and
// the VIN of service 09. The bus's transport delivers each answer as its OBD bytes (service byte
// first) with the answering ECU's address; the reader keeps to the ECU that answered first.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "uds_transport.h"

namespace hx::diag {

struct ObdTiming {
    std::chrono::milliseconds first{2000};   // request queued -> its first answer
    std::chrono::milliseconds next{1000};    // one answer -> the next of a multi-message answer
    std::chrono::milliseconds pending{5000}; // after "response pending", or a segmented answer begun
};

// The VIN from the answers to 09 02 (each 49 02 <counter> <data>): one message carrying
// counter 1 and the 17 characters, or `messages` numbered 1..N of four bytes each, in any order;
// identical repeats are harmless. nullopt with *error set when one is missing, malformed or
// repeated with other bytes.
std::optional<std::string> assembleVin(const std::vector<std::vector<uint8_t>>& answers, unsigned messages,
                                       std::string* error);

// The PIDs a service 01 bitmap answer (41 <base> b0 b1 b2 b3) marks supported, ascending.
std::vector<uint8_t> pidsInBitmap(std::span<const uint8_t> answer);

class ObdReader {
public:
    // `to`: where requests go (the functional address on CAN; the byte buses frame their own).
    ObdReader(UdsTransport& transport, uint32_t to, unsigned vinMessages, ObdTiming timing)
        : transport_(transport), to_(to), vinMessages_(vinMessages), timing_(timing) {}

    // PID 00's bitmap and each further one the one before announces (its last bit set).
    std::optional<std::vector<uint8_t>> supportedPids(std::string* error);
    std::optional<std::string> vin(std::string* error);

    // The address of the ECU the reader keeps to, once one has answered.
    std::optional<uint32_t> ecu() const { return ecu_; }

private:
    using Answers = std::vector<std::vector<uint8_t>>;
    // Sends `request` and collects the ECU's positive answers until `complete` says they are all
    // there or no further one comes within the next-answer time. nullopt (with *error) when none
    // came, the ECU refused or the transport failed.
    std::optional<Answers> exchange(std::span<const uint8_t> request,
                                    const std::function<bool(const Answers&)>& complete, std::string* error);

    UdsTransport& transport_;
    uint32_t to_;
    unsigned vinMessages_;
    ObdTiming timing_;
    std::optional<uint32_t> ecu_;
};

} // namespace hx::diag
