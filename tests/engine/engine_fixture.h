#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "hx/engine/engine.h"
#include "link_client.h"

namespace hx::engine::test {

// An engine on a free loopback port, running the given scenario text.
class EngineTest : public ::testing::Test {
protected:
    void startWith(std::string_view scenarioText) {
        auto parsed = parseScenario(scenarioText);
        ASSERT_TRUE(parsed.scenario) << (parsed.errors.empty() ? "" : parsed.errors.front());
        engine = std::make_unique<Engine>(std::move(*parsed.scenario));
        ASSERT_TRUE(engine->start(0));
        port = engine->routerPort();
        ASSERT_NE(port, 0);
    }

    // Opens the device and registers a client on its VNI link.
    OpenedDevice openRegistered(wire::PortType type, std::string_view name) {
        auto d = openDevice(port, type, name);
        EXPECT_TRUE(d);
        if (!d) {
            return {};
        }
        EXPECT_TRUE(d->vni->registerClient());
        return std::move(*d);
    }

    std::unique_ptr<Engine> engine;
    uint16_t port = 0;
};

inline constexpr std::string_view kOneUsbDevice = R"(
[device]
type = usb
port = USB0
serial = ZL0000042
)";

} // namespace hx::engine::test
