#pragma once
// A device open on a scripted engine that answers what the ioctls ask: module opens (module id
// 0x40 + module type), Initialize and IO control with empty replies, analog reads with the
// voltage of the pin, control codes with what the test set. A test may replace the reply data of
// any request code, or fail it with the error reply.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "hx/passthru/device/device_zelmo.h"
#include "hx/wire/codes.h"
#include "scripted_peer.h"

namespace hx::passthru::testing_ioctl {

using test::ReceivedMessage;
using test::ScriptedPeer;

inline constexpr uint8_t kClient = 9;
inline constexpr uint8_t kModuleBase = 0x40;
inline constexpr uint8_t kAnalogModule = kModuleBase + wire::module::kAnalog;

class IoctlFixture : public ::testing::Test {
protected:
    void SetUp() override {
        peer.setHandler([this](const ReceivedMessage& m, ScriptedPeer& p) { answer(m, p); });
        ASSERT_EQ(device.openVniLinkForTest(peer.port(), true), STATUS_NOERROR);
    }
    void TearDown() override { device.vCloseDevice(); }

    // Replaces the reply data of a request code (nullopt: the error reply 255).
    void setReply(uint8_t command, std::optional<wire::Bytes> data) {
        std::lock_guard lock(mutex);
        replies[command] = std::move(data);
    }
    void setPinVoltage(uint8_t pin, uint32_t millivolts) {
        std::lock_guard lock(mutex);
        pins[pin] = millivolts;
    }

    // Marks the current position; sent() returns what came after it.
    void mark() { from = peer.received().size(); }
    std::vector<ReceivedMessage> sent() {
        auto all = peer.received();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }

    void answer(const ReceivedMessage& m, ScriptedPeer& p) {
        if (m.header.sequence == 0)
            return;
        const auto replyCode = wire::replyCodeFor(m.header.command);
        std::optional<wire::Bytes> data = wire::Bytes{};
        {
            std::lock_guard lock(mutex);
            const auto it = replies.find(m.header.command);
            if (it != replies.end()) {
                data = it->second;
            } else if (m.header.command == wire::cmd::kClientRegister) {
                data = wire::Bytes{kClient};
            } else if (m.header.command == wire::cmd::kServerOpen) {
                data = wire::Bytes{static_cast<uint8_t>(kModuleBase + m.data.at(0))};
            } else if (m.header.command == wire::cmd::kSysMngrIoControl) {
                data = wire::Bytes{m.data.at(0), 'T', 0};
            } else if (m.header.command == wire::modcmd::kInitialize &&
                       m.header.destination == kAnalogModule && m.data.size() == 2 &&
                       m.data[0] == wire::analog::kReadPinVoltage) {
                data = wire::Bytes{};
                wire::putU32(*data, pins[m.data[1]]);
            }
        }
        p.send(data && replyCode ? *replyCode : 255, m.header.sequence, m.header.destination, m.header.source,
               data.value_or(wire::Bytes{}));
    }

    std::mutex mutex;
    std::map<uint8_t, std::optional<wire::Bytes>> replies;
    std::map<uint8_t, uint32_t> pins;
    size_t from = 0;
    ScriptedPeer peer;
    CDeviceZelmo device{nullptr};
};

} // namespace hx::passthru::testing_ioctl
