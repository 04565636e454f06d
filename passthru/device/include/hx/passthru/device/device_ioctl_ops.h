#pragma once
// The device side of the protocol ioctls and reads: request layouts, the checks of the caller's
// structures before anything is sent, and the checks of each reply before it is read. Pure
// functions; CDeviceZelmo::vIoctl sends what they build.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "hx/passthru/device/device_ioctl_config.h"
#include "hx/passthru/j2534.h"
#include "hx/wire/bytes.h"

namespace hx::passthru::devioctl {

// Ioctl ids the device answers beyond the standard names of j2534.h.
namespace ioctlid {
inline constexpr uint32_t kSwCanHighSpeed = 0x8000;
inline constexpr uint32_t kSwCanNormalSpeed = 0x8001;
inline constexpr uint32_t kGmUartPollResponse = 0x8002;
inline constexpr uint32_t kGmUartBecomeMaster = 0x8003;
inline constexpr uint32_t kReadProgVoltage = 0x800E;
inline constexpr uint32_t kGetResourceInfo = 0x8010;
inline constexpr uint32_t kVoltageWallJack = 0x10002;
inline constexpr uint32_t kVoltageVehicle = 0x10003;
inline constexpr uint32_t kVoltageIgnition = 0x10007;
inline constexpr uint32_t kTimestampMs = 0x10101;
inline constexpr uint32_t kTimestampUs = 0x10106;
} // namespace ioctlid

inline constexpr size_t kPwmTableCapacity = 32;
inline constexpr std::chrono::milliseconds kAddressWait{1000};
inline constexpr uint8_t kBatteryPin = 16;

// A family's own ioctl (J1850 PWM table, single-wire CAN speed, GM UART poll and master).
struct ProtocolIoctlPlan {
    bool handled = false;             // the family has this ioctl
    uint32_t status = STATUS_NOERROR; // non-zero: refused before anything is sent
    std::optional<ModuleRequest> request;
    DeviceCopies device; // the copies once the module accepted the request
};
ProtocolIoctlPlan planProtocolIoctl(Family family, const DeviceCopies& device, uint32_t ioctlId,
                                    const void* input);

// FIVE_BAUD_INIT: input and output byte arrays; the output's NumOfBytes is its capacity.
uint32_t checkFiveBaudInit(const SBYTE_ARRAY* input, const SBYTE_ARRAY* output);
ModuleRequest fiveBaudInitRequest(Family family, const SBYTE_ARRAY& input);
// Copies what fits; NumOfBytes becomes the reply's count. ERR_BUFFER_TOO_SMALL when it did not fit.
uint32_t storeFiveBaudReply(wire::ByteView reply, SBYTE_ARRAY* output);

// FAST_INIT: the input message's data go out, the output message is built from the reply.
uint32_t checkFastInit(const PASSTHRU_MSG* input, const PASSTHRU_MSG* output);
ModuleRequest fastInitRequest(const PASSTHRU_MSG& input);
inline constexpr size_t kFastInitReplyHeader = 4; // the time stamp
// ERR_FAILED for a reply shorter than its time stamp; ERR_BUFFER_TOO_SMALL when the data did not
// fit (what fits is copied, DataSize is the received length).
uint32_t storeFastInitReply(wire::ByteView reply, PASSTHRU_MSG* output);

// PROTECT_J1939_ADDR: [source address][NAME, 8 bytes]; an all-zero NAME releases the address.
using J1939Name = std::array<uint8_t, 8>;
struct J1939Protect {
    uint32_t status = STATUS_NOERROR;
    uint8_t address = 0;
    J1939Name name{};
    bool release = false;
};
J1939Protect parseProtectJ1939(const void* input);
// Code 8 with the address and NAME, or code 9 with the address and the NAME stored for it.
ModuleRequest protectJ1939Request(const J1939Protect& p, const J1939Name& stored);

// Voltage reads: the pin each read ioctl asks for (nullopt for other ioctls).
std::optional<uint8_t> voltagePin(uint32_t ioctlId);
// The pin a programming-voltage read names: ResourceListPtr[0] of a RESOURCE_STRUCT.
uint32_t programmingVoltagePin(const void* input, uint32_t* pin);
// The device time stamp in a control-code reply [21][4 bytes]; nullopt when it does not hold one.
std::optional<uint32_t> parseTimestampReply(wire::ByteView reply);

} // namespace hx::passthru::devioctl
