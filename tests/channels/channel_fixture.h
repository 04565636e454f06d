#pragma once
// A channel that queues every received frame, and a fixture that gives channels a fake device and
// a write pump of their own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "fake_device.h"
#include "hx/passthru/channels/protocol_base.h"
#include "hx/passthru/channels/write_pump.h"
#include "hx/platform/sync.h"

namespace hx::passthru::test {

class AcceptAllChannel : public CProtocolBase {
public:
    using CProtocolBase::CProtocolBase;
    ~AcceptAllChannel() override {
        if (isConnected()) {
            vDisconnect(true);
        }
    }

protected:
    bool vIsMsgRequired(const PASSTHRU_MSG&) override { return true; }
};

// A pump that tells when a record is being removed and can play a table lock that stays taken
// (refusing new records).
class ObservedPump : public CWritePump {
public:
    using CWritePump::CWritePump;
    std::optional<uint32_t> add(PumpRecord record) override {
        if (refuseAdds) {
            return std::nullopt;
        }
        return CWritePump::add(std::move(record));
    }
    PumpRemoval remove(uint32_t key, DebugLog* log) override {
        removing.set();
        return CWritePump::remove(key, log);
    }
    std::atomic<bool> refuseAdds{false};
    hx::platform::Event removing{true};
};

// A transmit record with its own data.
struct OwnedMsg {
    std::vector<uint8_t> data;
    PASSTHRU_MSG msg{};

    explicit OwnedMsg(std::vector<uint8_t> bytes) : data(std::move(bytes)) {
        msg.ProtocolID = CAN;
        msg.DataSize = static_cast<uint32_t>(data.size());
        msg.DataBuffer = data.data();
        msg.DataBufferSize = static_cast<uint32_t>(data.size());
    }
};

class ChannelTest : public ::testing::Test {
protected:
    // A test that ends early must not leave the pump inside a held device write.
    void TearDown() override { device.releaseWrites(); }

    std::unique_ptr<AcceptAllChannel> makeChannel() {
        ChannelContext context;
        context.device = &device;
        context.defaultBaudRate = 500000;
        context.pump = &pump;
        return std::make_unique<AcceptAllChannel>(context);
    }
    std::unique_ptr<AcceptAllChannel> connectedChannel() {
        auto channel = makeChannel();
        EXPECT_EQ(channel->vConnect(CAN, 0, 500000, 1, 0, nullptr, nullptr, nullptr, 0), STATUS_NOERROR);
        return channel;
    }
    // Sends one message with the given wait and returns the status.
    static uint32_t writeOne(CProtocolBase& channel, std::vector<uint8_t> bytes, uint32_t timeoutMs) {
        OwnedMsg owned(std::move(bytes));
        uint32_t count = 1;
        return channel.vWriteMsgs(&owned.msg, &count, timeoutMs);
    }

    // Last byte of every message the device received, in order.
    std::vector<uint8_t> sentTags() const {
        std::vector<uint8_t> tags;
        for (const SentMessage& m : device.sent()) {
            tags.push_back(m.data.empty() ? 0 : m.data.back());
        }
        return tags;
    }

    FakeDevice device;
    // Long bounds: a test decides itself when a held device write returns.
    ObservedPump pump{std::chrono::seconds(60), std::chrono::seconds(60)};
};

} // namespace hx::passthru::test
