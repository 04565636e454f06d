#pragma once
// A channel that queues every received frame, and a fixture that gives channels a fake device and
// a write pump of their own.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fake_device.h"
#include "hx/passthru/channels/protocol_base.h"
#include "hx/passthru/channels/write_pump.h"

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

    FakeDevice device;
    CWritePump pump;
};

} // namespace hx::passthru::test
