#pragma once
// The device modules that work on the CAN bus at a pin pair of the vehicle connector (CAN, CAN FD,
// ISO 15765, ISO 15765 over CAN FD): a module owns a shared port, hands it every command and closes
// it when the module goes. The port is shared so that timer tasks can find out it has gone.
#include <memory>

#include "can_bus.h"
#include "can_request.h"
#include "device_module.h"

namespace hx::engine {

template <typename Port> class PortModule final : public DeviceModule {
public:
    explicit PortModule(std::shared_ptr<Port> port) : port_(std::move(port)) {}
    ~PortModule() override { port_->close(); }
    PortModule(const PortModule&) = delete;
    PortModule& operator=(const PortModule&) = delete;

    std::optional<wire::Bytes> handle(uint8_t command, wire::ByteView data) override {
        return port_->handle(command, data);
    }

private:
    std::shared_ptr<Port> port_;
};

// The bus at the pins of the module's resource, or nullptr when the resource has no pins (the open
// is refused). Resources 1..5 = 6/14, 3/11, 12/13, 2/10, 1/9; on CAN FD 1..3 = 6/14, 12/13, 1/9;
// single-wire 1 = pin 1; fault-tolerant 1..2 = 1/9, 3/11 (their own buses).
CanBus* canBusOf(const ModuleContext& context, CanFamily family);

// A factory of modules of one family; makePort(context, family, bus) builds the port.
template <typename MakePort> ModuleFactory portModuleFactory(CanFamily family, MakePort makePort) {
    return [family, makePort](const ModuleContext& c) -> std::unique_ptr<DeviceModule> {
        CanBus* bus = canBusOf(c, family);
        if (bus == nullptr) {
            return nullptr;
        }
        auto port = makePort(c, family, *bus);
        return std::make_unique<PortModule<typename decltype(port)::element_type>>(std::move(port));
    };
}

} // namespace hx::engine
