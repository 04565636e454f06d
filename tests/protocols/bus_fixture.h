#pragma once
// Bus classes over the fake device with the library's own sets and a write pump of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "fake_device.h"
#include "hx/passthru/channels/library_sets.h"
#include "hx/passthru/channels/write_pump.h"
#include "hx/passthru/protocols/bus_classes.h"

namespace hx::passthru::test {

// A message with its own data.
struct Frame {
    std::vector<uint8_t> data;
    PASSTHRU_MSG msg{};
    Frame(uint32_t protocol, std::vector<uint8_t> bytes, uint32_t txFlags = 0) : data(std::move(bytes)) {
        msg.ProtocolID = protocol;
        msg.TxFlags = txFlags;
        msg.DataSize = static_cast<uint32_t>(data.size());
        msg.DataBuffer = data.data();
        msg.DataBufferSize = msg.DataSize;
    }
};

class BusFixture {
protected:
    ~BusFixture() {
        device.releaseWrites();
        device.releaseRequests();
    }
    ChannelContext context() {
        ChannelContext c;
        c.device = &device;
        c.pump = &pump;
        c.sets = &sets;
        c.dataLog = dataLog;
        c.insideTraceKeeper = insideTraceKeeper;
        return c;
    }
    std::unique_ptr<CProtocolBase> make(const BusClass& bus) {
        return bus.create(context(), bus.profile->protocolIds[0]);
    }

    // Every message the channel has queued for reading.
    static std::vector<PASSTHRU_MSG> readAll(CProtocolBase& channel,
                                             std::vector<std::vector<uint8_t>>* data) {
        std::vector<PASSTHRU_MSG> out;
        for (;;) {
            std::vector<uint8_t> buffer(80);
            PASSTHRU_MSG msg{};
            msg.DataBuffer = buffer.data();
            msg.DataBufferSize = static_cast<uint32_t>(buffer.size());
            uint32_t count = 1;
            if (channel.vReadMsgs(&msg, &count, 0) != STATUS_NOERROR || count != 1) {
                return out;
            }
            buffer.resize(msg.DataSize);
            data->push_back(buffer);
            msg.DataBuffer = nullptr;
            out.push_back(msg);
        }
    }

    FakeDevice device;
    CWritePump pump{std::chrono::seconds(60), std::chrono::seconds(60)};
    ChannelSetFactories sets = librarySetFactories();
    DataLog* dataLog = nullptr;
    bool insideTraceKeeper = false;
};

} // namespace hx::passthru::test
