// The K-line modules on pin 7 (resource 2 of the pin-selected protocols: pin 12): ISO 9141
// (type 1) and ISO 14230 (type 2), which add the sum checksum unless opened without it and run
// the five-baud and fast initialisations, and the UART echo byte module (type 24), which sends the
// client's bytes as they are and runs the five-baud initialisation.
#include "byte_port.h"
#include "hx/wire/codes.h"

namespace hx::engine {

namespace {
constexpr ByteResourcePin kKLinePins[] = {{1, 7}, {2, 12}};
constexpr ByteResourcePin kUebPins[] = {{0, 7}, {1, 7}};
// P1_MAX, P3_MIN, P4_MIN (0.5 ms steps), W0 to W5, TIDLE, TINIL, TWUP (ms).
constexpr uint16_t kKLineBlock[] = {40, 110, 10, 300, 300, 20, 20, 50, 300, 300, 25, 50};
// UEB_T0_MIN to UEB_T9_MIN.
constexpr uint16_t kUebBlock[] = {10, 40, 200, 200, 1, 1000, 200, 1, 40, 1};
constexpr ByteIoCode kKLineCodes[] = {{1, ByteSetting::DataRate},
                                      {2, ByteSetting::Block},
                                      {4, ByteSetting::Loopback},
                                      {6, ByteSetting::SerialFormat},
                                      {7, ByteSetting::FiveBaudMode}};
constexpr ByteIoCode kUebCodes[] = {{1, ByteSetting::DataRate}, {2, ByteSetting::Block}};

constexpr ByteFamily kIso9141{.name = "ISO 9141",
                              .moduleType = wire::module::kIso9141,
                              .bus = ByteBusKind::KLine,
                              .init = ByteInitLayout::KLine,
                              .writePrefix = true,
                              .prefixBits = 0,
                              .periodic = true,
                              .uebCommands = false,
                              .checksum = ByteChecksum::Sum,
                              .firstByte = true,
                              .breaks = false,
                              .functionalTable = false,
                              .fiveBaudInit = true,
                              .fastInit = true,
                              .pTiming = true,
                              .pins = kKLinePins,
                              .blockDefaults = kKLineBlock,
                              .ioCodes = kKLineCodes};

// As ISO 9141, and the write option 1 (wait P3_MIN only).
constexpr ByteFamily kIso14230{.name = "ISO 14230",
                               .moduleType = wire::module::kIso14230,
                               .bus = ByteBusKind::KLine,
                               .init = ByteInitLayout::KLine,
                               .writePrefix = true,
                               .prefixBits = 0x01,
                               .periodic = true,
                               .uebCommands = false,
                               .checksum = ByteChecksum::Sum,
                               .firstByte = true,
                               .breaks = false,
                               .functionalTable = false,
                               .fiveBaudInit = true,
                               .fastInit = true,
                               .pTiming = true,
                               .pins = kKLinePins,
                               .blockDefaults = kKLineBlock,
                               .ioCodes = kKLineCodes};

constexpr ByteFamily kUartEchoByte{.name = "UART echo byte",
                                   .moduleType = wire::module::kUartEchoByte,
                                   .bus = ByteBusKind::KLine,
                                   .init = ByteInitLayout::RateOnly,
                                   .writePrefix = false,
                                   .prefixBits = 0,
                                   .periodic = false,
                                   .uebCommands = true,
                                   .checksum = ByteChecksum::None,
                                   .firstByte = false,
                                   .breaks = false,
                                   .functionalTable = false,
                                   .fiveBaudInit = true,
                                   .fastInit = false,
                                   .pTiming = false,
                                   .pins = kUebPins,
                                   .blockDefaults = kUebBlock,
                                   .ioCodes = kUebCodes};
} // namespace

void registerKLineModules(ModuleRegistry& registry) {
    for (const ByteFamily* f : {&kIso9141, &kIso14230, &kUartEchoByte}) {
        registry.add(f->moduleType, byteModuleFactory(*f));
    }
}

} // namespace hx::engine
