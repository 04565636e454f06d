// The serial-bus modules: SCI in its four modes (types 18 to 21, each on its own transmit pin),
// GM UART (type 26: pin 9, 1 or 14), DIAG-H (type 25: pin 1 or 14) and J1708 (type 27). DIAG-H and
// J1708 add a checksum (all bytes of a message then add up to 0) unless opened without it; SCI
// and GM UART send the client's bytes as they are.
#include "byte_port.h"
#include "hx/wire/codes.h"

namespace hx::engine {

namespace {
constexpr ByteResourcePin kSciAEnginePins[] = {{0, 7}};
constexpr ByteResourcePin kSciBEnginePins[] = {{0, 7}};
constexpr ByteResourcePin kSciATransmissionPins[] = {{0, 14}};
constexpr ByteResourcePin kSciBTransmissionPins[] = {{0, 15}};
constexpr ByteResourcePin kGmUartPins[] = {{1, 9}, {2, 1}, {3, 14}};
constexpr ByteResourcePin kDiagHPins[] = {{1, 1}, {2, 14}};
constexpr ByteResourcePin kJ1708Pins[] = {{0, 6}};

// T1_MAX to T5_MAX.
constexpr uint16_t kSciBlock[] = {20, 100, 50, 20, 100};
// P1_MAX, P3_MIN, P4_MIN.
constexpr uint16_t kDiagHBlock[] = {40, 110, 10};

constexpr ByteIoCode kSciCodes[] = {
    {1, ByteSetting::DataRate}, {2, ByteSetting::Block}, {3, ByteSetting::Loopback}};
constexpr ByteIoCode kGmUartCodes[] = {
    {1, ByteSetting::DataRate}, {2, ByteSetting::PollResponse}, {3, ByteSetting::Loopback}};
constexpr ByteIoCode kDiagHCodes[] = {
    {1, ByteSetting::DataRate}, {2, ByteSetting::Block}, {3, ByteSetting::Loopback}};
constexpr ByteIoCode kJ1708Codes[] = {{1, ByteSetting::DataRate}, {2, ByteSetting::Loopback}};

// Write option bits 0 (SCI_TX_VOLTAGE) and 1 (SCI_MODE).
constexpr ByteFamily sci(uint8_t moduleType, std::span<const ByteResourcePin> pins) {
    return {.name = "SCI",
            .moduleType = moduleType,
            .bus = ByteBusKind::Sci,
            .init = ByteInitLayout::J1850,
            .writePrefix = true,
            .prefixBits = 0x03,
            .periodic = true,
            .uebCommands = false,
            .checksum = ByteChecksum::None,
            .firstByte = false,
            .breaks = false,
            .functionalTable = false,
            .fiveBaudInit = false,
            .fastInit = false,
            .pTiming = false,
            .pins = pins,
            .blockDefaults = kSciBlock,
            .ioCodes = kSciCodes};
}

constexpr ByteFamily kSci[] = {
    sci(wire::module::kSciAEngine, kSciAEnginePins),
    sci(wire::module::kSciBEngine, kSciBEnginePins),
    sci(wire::module::kSciATransmission, kSciATransmissionPins),
    sci(wire::module::kSciBTransmission, kSciBTransmissionPins),
};

constexpr ByteFamily kGmUart{.name = "GM UART",
                             .moduleType = wire::module::kGmUart,
                             .bus = ByteBusKind::GmUart,
                             .init = ByteInitLayout::J1850,
                             .writePrefix = true,
                             .prefixBits = 0,
                             .periodic = true,
                             .uebCommands = false,
                             .checksum = ByteChecksum::None,
                             .firstByte = true,
                             .breaks = false,
                             .functionalTable = false,
                             .fiveBaudInit = false,
                             .fastInit = false,
                             .pTiming = false,
                             .pins = kGmUartPins,
                             .blockDefaults = {},
                             .ioCodes = kGmUartCodes};

constexpr ByteFamily kDiagH{.name = "DIAG-H",
                            .moduleType = wire::module::kDiagH,
                            .bus = ByteBusKind::DiagH,
                            .init = ByteInitLayout::KLine,
                            .writePrefix = true,
                            .prefixBits = 0,
                            .periodic = true,
                            .uebCommands = false,
                            .checksum = ByteChecksum::Complement,
                            .firstByte = false,
                            .breaks = false,
                            .functionalTable = false,
                            .fiveBaudInit = false,
                            .fastInit = false,
                            .pTiming = true,
                            .pins = kDiagHPins,
                            .blockDefaults = kDiagHBlock,
                            .ioCodes = kDiagHCodes};

// Write option: the message priority (bits 16 to 19 of the transmit flags).
constexpr ByteFamily kJ1708{.name = "J1708",
                            .moduleType = wire::module::kJ1708,
                            .bus = ByteBusKind::J1708,
                            .init = ByteInitLayout::J1708,
                            .writePrefix = true,
                            .prefixBits = 0x0F,
                            .periodic = true,
                            .uebCommands = false,
                            .checksum = ByteChecksum::Complement,
                            .firstByte = true,
                            .breaks = false,
                            .functionalTable = false,
                            .fiveBaudInit = false,
                            .fastInit = false,
                            .pTiming = false,
                            .pins = kJ1708Pins,
                            .blockDefaults = {},
                            .ioCodes = kJ1708Codes};
} // namespace

void registerSerialModules(ModuleRegistry& registry) {
    for (const ByteFamily& f : kSci) {
        registry.add(f.moduleType, byteModuleFactory(f));
    }
    for (const ByteFamily* f : {&kGmUart, &kDiagH, &kJ1708}) {
        registry.add(f->moduleType, byteModuleFactory(*f));
    }
}

} // namespace hx::engine
