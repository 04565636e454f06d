// The analog module (type 13): programming voltages on the connector pins and voltage reads.
#include "device_module.h"
#include "hx/wire/codes.h"
#include "simulated_device.h"

namespace hx::engine {

namespace {

constexpr uint8_t kBatteryPin = 16;
constexpr uint8_t kHighestPin = 24;

class AnalogModule final : public DeviceModule {
public:
    explicit AnalogModule(SimulatedDevice& device) : device_(device) {}

    std::optional<wire::Bytes> handle(uint8_t command, wire::ByteView data) override {
        if (command == wire::modcmd::kUninitialize) {
            return wire::Bytes{};
        }
        if (command != wire::modcmd::kInitialize || data.empty()) {
            return std::nullopt;
        }
        switch (data[0]) {
        case wire::analog::kSetPinVoltage:
            return setVoltage(data);
        case wire::analog::kReadPinVoltage:
            return readVoltage(data);
        case wire::analog::kSlowOperation:
            return wire::Bytes{};
        default:
            return std::nullopt;
        }
    }

private:
    std::optional<wire::Bytes> setVoltage(wire::ByteView data) {
        if (data.size() != 6 || data[1] > kHighestPin) {
            return std::nullopt;
        }
        const uint8_t pin = data[1];
        const uint32_t value = wire::getU32(data, 2);
        device_.withState([&](DeviceState& s) { s.pinMillivolts[pin] = value; });
        return wire::Bytes{};
    }

    std::optional<wire::Bytes> readVoltage(wire::ByteView data) {
        if (data.size() != 2 || data[1] > kHighestPin) {
            return std::nullopt;
        }
        const uint8_t pin = data[1];
        uint32_t value = 0;
        if (pin == kBatteryPin) {
            value = device_.facts().batteryMillivolts;
        } else {
            value = device_.withState([&](DeviceState& s) {
                const auto it = s.pinMillivolts.find(pin);
                // A pin switched off or shorted reads 0 V.
                return it == s.pinMillivolts.end() || it->second >= wire::analog::kShortToGround ? 0u
                                                                                                 : it->second;
            });
        }
        wire::Bytes reply;
        wire::putU32(reply, value);
        return reply;
    }

    SimulatedDevice& device_;
};

} // namespace

void registerAnalogModule(ModuleRegistry& registry) {
    registry.add(wire::module::kAnalog,
                 [](const ModuleContext& c) { return std::make_unique<AnalogModule>(c.device); });
}

} // namespace hx::engine
