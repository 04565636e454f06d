#pragma once
// Drives CAN and CAN FD modules of the engine over the VNI link: opens and initialises modules,
// and sorts what arrives into replies and frame records.
#include <gtest/gtest.h>

#include <vector>

#include "engine_fixture.h"

namespace hx::engine::test {

inline constexpr uint8_t kCanType = 4;
inline constexpr uint8_t kCanFdType = 6;
inline constexpr uint8_t kRxNotification = 6;
inline constexpr uint8_t kErrorReply = 255;

// One frame record as the device sends it, split into its fields.
struct Record {
    uint8_t module = 0;
    uint8_t flags = 0;
    uint32_t time = 0;
    uint32_t id = 0;
    wire::Bytes payload;
    wire::Bytes raw; // the whole record
};

inline Record toRecord(const Reply& r) {
    Record rec;
    rec.module = r.header.source;
    rec.raw = r.data;
    if (r.data.size() >= 12) {
        rec.flags = r.data[2];
        rec.time = wire::getU32(r.data, 4);
        rec.id = wire::getU32(r.data, 8);
        rec.payload.assign(r.data.begin() + 12, r.data.end());
    }
    return rec;
}

class CanTest : public EngineTest {
protected:
    static constexpr std::string_view kEcuScenario = R"(
[device]
type = usb
port = USB0
bus_statistics_ms = 0
ecu = 6/14 echo
)";

    void open(std::string_view scenario = kEcuScenario) {
        startWith(scenario);
        device = openRegistered(wire::PortType::Usb, "\\\\.\\USB0");
        ASSERT_TRUE(device.vni);
    }
    VniClient& vni() { return *device.vni; }

    // Sends a request and returns its reply; notifications that come first are kept.
    std::optional<Reply> request(uint8_t command, uint8_t module, wire::ByteView data = {}) {
        const uint8_t seq = vni().send(command, module, data);
        for (;;) {
            auto r = vni().receive();
            if (!r) {
                return std::nullopt;
            }
            if (r->header.sequence == seq && r->header.sequence != 0) {
                return r;
            }
            notes.push_back(std::move(*r));
        }
    }
    // Data of a successful reply (code command + 1); fails the test otherwise.
    wire::Bytes ok(uint8_t command, uint8_t module, wire::ByteView data = {}) {
        const auto r = request(command, module, data);
        EXPECT_TRUE(r) << "no reply to " << int(command);
        if (!r) {
            return {};
        }
        EXPECT_EQ(r->header.command, command + 1) << "command " << int(command);
        return r->data;
    }
    // True when the request was answered with the error reply.
    bool refused(uint8_t command, uint8_t module, wire::ByteView data = {}) {
        const auto r = request(command, module, data);
        return r && r->header.command == kErrorReply;
    }

    uint8_t openCan(uint8_t type, uint8_t resource, wire::ByteView init) {
        const auto id = vni().openModule(type, resource);
        EXPECT_TRUE(id);
        if (!id) {
            return 0;
        }
        EXPECT_EQ(ok(1, *id, init), wire::Bytes{});
        return *id;
    }

    // The next frame record of a module (kept notifications first), or nullopt within the bound.
    std::optional<Record> nextRecord(uint8_t module, std::chrono::milliseconds bound = 2000ms) {
        for (auto it = notes.begin(); it != notes.end(); ++it) {
            if (it->header.command == kRxNotification && it->header.source == module) {
                auto rec = toRecord(*it);
                notes.erase(it);
                return rec;
            }
        }
        const auto until = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < until) {
            auto r = vni().receive(std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now() + 1ms));
            if (!r) {
                break;
            }
            if (r->header.command == kRxNotification && r->header.source == module) {
                return toRecord(*r);
            }
            notes.push_back(std::move(*r));
        }
        return std::nullopt;
    }

    OpenedDevice device;
    std::vector<Reply> notes; // notifications that arrived while waiting for something else
};

// Initialize data: CAN layout, identifier mode 1 (+4 for 29 bits) + 8, the rate big-endian.
inline wire::Bytes canInit(uint32_t rate = 500000, uint8_t mode = 9) {
    wire::Bytes b{0, 0, 0, mode};
    wire::putU32(b, rate);
    return b;
}
inline wire::Bytes canFdInit(uint32_t rate = 500000, uint32_t dataRate = 2000000) {
    auto b = canInit(rate);
    wire::putU32(b, dataRate);
    return b;
}

} // namespace hx::engine::test
