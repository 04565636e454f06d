// The SAE J1850 modules: VPW (type 11) and PWM (type 12), both on pin 2 (PWM's other wire, pin 10,
// is the same bus). The device adds the J1850 CRC to every frame and checks it on every frame it
// hears; VPW reports breaks, PWM receives functional frames only for the targets in its table.
#include "byte_port.h"
#include "hx/wire/codes.h"

namespace hx::engine {

namespace {
constexpr ByteResourcePin kPin2[] = {{0, 2}};
constexpr ByteIoCode kVpwCodes[] = {{1, ByteSetting::DataRate}, {2, ByteSetting::Loopback}};
constexpr ByteIoCode kPwmCodes[] = {{1, ByteSetting::DataRate},    {2, ByteSetting::Loopback},
                                    {3, ByteSetting::NodeAddress}, {5, ByteSetting::TableClear},
                                    {6, ByteSetting::TableSet},    {7, ByteSetting::TableSet}};

constexpr ByteFamily kVpw{.name = "J1850 VPW",
                          .moduleType = wire::module::kJ1850Vpw,
                          .bus = ByteBusKind::J1850Vpw,
                          .init = ByteInitLayout::J1850,
                          .writePrefix = true,
                          .prefixBits = 0,
                          .periodic = true,
                          .uebCommands = false,
                          .checksum = ByteChecksum::J1850Crc,
                          .firstByte = false,
                          .breaks = true,
                          .functionalTable = false,
                          .fiveBaudInit = false,
                          .fastInit = false,
                          .pTiming = false,
                          .pins = kPin2,
                          .blockDefaults = {},
                          .ioCodes = kVpwCodes};

constexpr ByteFamily kPwm{.name = "J1850 PWM",
                          .moduleType = wire::module::kJ1850Pwm,
                          .bus = ByteBusKind::J1850Pwm,
                          .init = ByteInitLayout::J1850,
                          .writePrefix = true,
                          .prefixBits = 0,
                          .periodic = true,
                          .uebCommands = false,
                          .checksum = ByteChecksum::J1850Crc,
                          .firstByte = false,
                          .breaks = false,
                          .functionalTable = true,
                          .fiveBaudInit = false,
                          .fastInit = false,
                          .pTiming = false,
                          .pins = kPin2,
                          .blockDefaults = {},
                          .ioCodes = kPwmCodes};
} // namespace

void registerJ1850Modules(ModuleRegistry& registry) {
    for (const ByteFamily* f : {&kVpw, &kPwm}) {
        registry.add(f->moduleType, byteModuleFactory(*f));
    }
}

} // namespace hx::engine
