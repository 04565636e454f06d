#pragma once
// OBD-II on each bus a J1962 connector may carry: the header a request goes out with, how an
// answer to the tester is told from other traffic, and the receive filter that passes answers.
// Checksums and CRCs are the device's business: the channel adds them on transmit and strips them
// on receive, so none of the bytes here carry one.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace hx::diag {

enum class ObdBus { Can, Iso9141, Iso14230, Vpw, Pwm };

// "can", "iso9141", "iso14230", "vpw", "pwm".
std::optional<ObdBus> parseObdBus(std::string_view word);
// "ISO 9141-2" and the like, for messages.
const char* obdBusName(ObdBus bus);

// The tester's address on every bus; the node address of a J1850 PWM channel is its own.
constexpr uint8_t kTesterAddress = 0xF1;
constexpr uint8_t kDefaultPwmNode = 0xF0;

// A functional request as it goes on a byte bus: the header, then the OBD bytes (at most 7).
std::vector<uint8_t> frameObdRequest(ObdBus bus, uint8_t pwmNode, std::span<const uint8_t> request);

struct ObdAnswer {
    uint8_t source = 0;        // the answering ECU's address
    std::vector<uint8_t> data; // the OBD bytes, service byte first
};
// The answer a received message carries to the tester; nullopt for other traffic and for a header
// whose length does not match the message.
std::optional<ObdAnswer> parseObdAnswer(ObdBus bus, std::span<const uint8_t> message);

// Mask and pattern of a pass filter over the header's leading bytes that lets answers through.
struct ObdAnswerFilter {
    std::vector<uint8_t> mask;
    std::vector<uint8_t> pattern;
};
ObdAnswerFilter obdAnswerFilter(ObdBus bus);

// The VIN comes in one ISO 15765 message on CAN and in five numbered messages on the byte buses.
unsigned vinMessageCount(ObdBus bus);

} // namespace hx::diag
