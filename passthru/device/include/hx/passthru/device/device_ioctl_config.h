#pragma once
// Configuration changes on the device: which IO-control request each module family gets for a
// SET_CONFIG pair, and the copies of the configuration blocks the device keeps so that it can
// always send a block complete. Pure functions: the device sends what they plan and keeps the
// copies they return only after the module accepted the change.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "hx/wire/bytes.h"

namespace hx::passthru::devioctl {

// Configuration parameter ids the device acts on.
namespace param {
inline constexpr uint32_t kDataRate = 0x01;
inline constexpr uint32_t kNodeAddress = 0x04;
inline constexpr uint32_t kNetworkLine = 0x05;
inline constexpr uint32_t kP1Max = 0x07;
inline constexpr uint32_t kP3Min = 0x0A;
inline constexpr uint32_t kP4Min = 0x0C;
inline constexpr uint32_t kW1 = 0x0E;
inline constexpr uint32_t kW2 = 0x0F;
inline constexpr uint32_t kW3 = 0x10;
inline constexpr uint32_t kW4 = 0x11;
inline constexpr uint32_t kW5 = 0x12;
inline constexpr uint32_t kTIdle = 0x13;
inline constexpr uint32_t kTInil = 0x14;
inline constexpr uint32_t kTWup = 0x15;
inline constexpr uint32_t kParity = 0x16;
inline constexpr uint32_t kBitSamplePoint = 0x17;
inline constexpr uint32_t kSyncJumpWidth = 0x18;
inline constexpr uint32_t kW0 = 0x19;
inline constexpr uint32_t kT1Max = 0x1A;
inline constexpr uint32_t kT2Max = 0x1B;
inline constexpr uint32_t kT4Max = 0x1C;
inline constexpr uint32_t kT5Max = 0x1D;
inline constexpr uint32_t kIso15765Bs = 0x1E;
inline constexpr uint32_t kIso15765StMin = 0x1F;
inline constexpr uint32_t kDataBits = 0x20;
inline constexpr uint32_t kFiveBaudMod = 0x21;
inline constexpr uint32_t kBsTx = 0x22;
inline constexpr uint32_t kStMinTx = 0x23;
inline constexpr uint32_t kT3Max = 0x24;
inline constexpr uint32_t kIso15765WftMax = 0x25;
inline constexpr uint32_t kFd2B = 0x2B;
inline constexpr uint32_t kLoopback = 0x31;
inline constexpr uint32_t kCanMixedFormat = 0x8000;
inline constexpr uint32_t kJ1962Pins = 0x8001;
inline constexpr uint32_t kSwCanHsDataRate = 0x8010;
inline constexpr uint32_t kSwCanResSwitch = 0x8012;
inline constexpr uint32_t kUebT0Min = 0x8028; // ... kUebT0Min + 9 = UEB_T9_MIN
inline constexpr uint32_t kJ1939Pins = 0x803D;
inline constexpr uint32_t kJ1708Pins = 0x803E;
inline constexpr uint32_t kJ1939T1 = 0x803F; // T1..T4 at 0x803F..0x8042
inline constexpr uint32_t kJ1939BroadcastMinDelay = 0x8043;
inline constexpr uint32_t kJ1939Extra = 0x8050;
inline constexpr uint32_t kFdDataPhaseRate = 0x805C;
inline constexpr uint32_t kFd805D = 0x805D;
inline constexpr uint32_t kVendor805E = 0x805E;
inline constexpr uint32_t kSwCanSpeed = 0x8071; // 1 high speed, 0 normal speed
inline constexpr uint32_t kSwCanHighRate = 0x8072;
inline constexpr uint32_t kSwCanNormalRate = 0x8073;
inline constexpr uint32_t kCanVendor10003 = 0x10003;
} // namespace param

// How a module takes IO-control data; one family may cover several module types.
enum class Family {
    None, // no module (analog, unknown)
    J1850Vpw,
    J1850Pwm,
    Iso9141,
    Iso14230,
    Sci,
    DiagH,
    UartEchoByte,
    GmUart,
    J1708,
    Can,
    FaultTolerantCan,
    SingleWireCan,
    CanFd,
    J1939,
    Iso15765, // ISO 15765, fault-tolerant ISO 15765
    SingleWireIso15765,
    Iso15765Fd,
};
Family familyOfModule(uint8_t moduleType);
// CAN, CAN FD, ISO 15765 and J1939 families: a DATA_RATE change also becomes the slot's baud rate.
bool recordsBaudRate(Family family);

// Copies of the device-wide blocks, with their connect defaults.
struct DeviceCopies {
    // P1_MAX, P3_MIN, P4_MIN, W0, W1, W2, W3, W4, W5, TIDLE, TINIL, TWUP.
    std::array<uint16_t, 12> kLine{40, 110, 10, 300, 300, 20, 20, 50, 300, 300, 25, 50};
    uint32_t parity = 0;
    uint32_t dataBits = 0;
    uint32_t fiveBaudMode = 0;
    std::array<uint16_t, 5> sci{20, 100, 50, 20, 100}; // T1_MAX .. T5_MAX
    std::array<uint16_t, 3> diagH{40, 110, 10};        // P1_MAX, P3_MIN, P4_MIN
    std::array<uint16_t, 10> ueb{10, 40, 200, 200, 1, 1000, 200, 1, 40, 1};
    uint32_t swCurrentRate = 33333;
    uint32_t swHighRate = 83333;
    uint32_t swNormalRate = 33333;
    // The J1850 PWM functional lookup table.
    std::vector<uint8_t> pwmTable;
};

// A J1939 slot's timing block: T1..T4, broadcast minimum delay, then the one-byte parameter 0x8050.
struct J1939Block {
    std::array<uint16_t, 5> timing{750, 1250, 1250, 1050, 50};
    uint8_t extra = 0;
};

// Resets the copies that connecting a module of this family resets.
void resetOnConnect(Family family, DeviceCopies& copies);

// One module command (its time-out is the module's for the code, kept with the command codes).
struct ModuleRequest {
    uint8_t command = 0; // 19, or 13 on the UART echo byte module; 23, 17, 25 for the initialisations
    wire::Bytes data;    // IO control: [code][value bytes]
};

// What a SET_CONFIG pair does on a module of a family.
struct ConfigPlan {
    std::optional<ModuleRequest> request; // nothing to send: accepted without traffic
    DeviceCopies device;                  // the copies once the change is accepted
    J1939Block j1939;
};

struct ConfigContext {
    Family family = Family::None;
    uint8_t flowControlFilter = 0; // device handle of the slot's current flow-control filter
    bool dataLogging = false;      // CAN_MIXED_FORMAT then carries 2
};

ConfigPlan planSetConfig(const ConfigContext& context, const DeviceCopies& device, const J1939Block& j1939,
                         uint32_t parameter, uint32_t value);

// The IO-control request of a family with its data (the UART echo byte module uses its own
// command number).
ModuleRequest ioControl(Family family, wire::Bytes data);

} // namespace hx::passthru::devioctl
