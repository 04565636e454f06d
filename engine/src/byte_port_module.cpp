// The device module around a byte-bus port: it routes the module commands to the port (the UART
// echo byte module numbers some of them differently) and closes the port when the module goes.
#include <algorithm>

#include "byte_port.h"
#include "hx/wire/codes.h"
#include "simulated_device.h"
#include "vehicle.h"

namespace hx::engine {

namespace {

// The UART echo byte module's command numbers in those of the other modules.
std::optional<uint8_t> fromUebCommand(uint8_t command) {
    namespace u = wire::uebcmd;
    namespace m = wire::modcmd;
    switch (command) {
    case u::kInitialize:
        return m::kInitialize;
    case u::kUninitialize:
        return m::kUninitialize;
    case u::kWriteMessages:
        return m::kWriteMessages;
    case u::kStartFilter:
        return m::kStartFilter;
    case u::kStopFilter:
        return m::kStopFilter;
    case u::kStopAllFilters:
        return m::kStopAllFilters;
    case u::kIoControl:
        return m::kIoControl;
    case u::kFiveBaudInit:
        return m::kFiveBaudInit;
    default:
        return std::nullopt;
    }
}

class ByteModule final : public DeviceModule {
public:
    explicit ByteModule(std::shared_ptr<BytePort> port) : port_(std::move(port)) {}
    ~ByteModule() override { port_->close(); }
    ByteModule(const ByteModule&) = delete;
    ByteModule& operator=(const ByteModule&) = delete;

    std::optional<wire::Bytes> handle(uint8_t command, wire::ByteView data) override {
        if (port_->family().uebCommands) {
            const auto mapped = fromUebCommand(command);
            if (!mapped) {
                return std::nullopt;
            }
            command = *mapped;
        }
        switch (command) {
        case wire::modcmd::kFiveBaudInit:
            return port_->initialised() ? port_->fiveBaudInit(data) : std::nullopt;
        case wire::modcmd::kFastInit:
            return port_->initialised() ? port_->fastInit(data) : std::nullopt;
        default:
            return port_->handle(command, data);
        }
    }

private:
    std::shared_ptr<BytePort> port_;
};

} // namespace

ModuleFactory byteModuleFactory(const ByteFamily& family) {
    return [&family](const ModuleContext& c) -> std::unique_ptr<DeviceModule> {
        const auto at = std::find_if(family.pins.begin(), family.pins.end(),
                                     [&](const ByteResourcePin& p) { return p.resource == c.resource; });
        if (at == family.pins.end()) {
            return nullptr;
        }
        ByteBus& bus = c.device.vehicle().byteBus(family.bus, at->pin);
        return std::make_unique<ByteModule>(std::make_shared<BytePort>(c, family, bus));
    };
}

} // namespace hx::engine
