// Feeds arbitrary records, as the device delivers them, to the receive paths of every byte-bus
// class (with and without filters, with loopback on): whatever the record, a class reads no byte
// beyond it, and whatever it queues reads back whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fake_device.h"
#include "hx/passthru/channels/library_sets.h"
#include "hx/passthru/channels/write_pump.h"
#include "hx/passthru/protocols/bus_classes.h"
#include "hx/passthru/protocols/config_ids.h"

using namespace hx::passthru;

namespace {

constexpr uint32_t kStatuses[] = {0, TX_MSG_TYPE, START_OF_MESSAGE, RX_BREAK, TX_MSG_TYPE | START_OF_MESSAGE};

struct World {
    test::FakeDevice device;
    CWritePump pump{std::chrono::seconds(60), std::chrono::seconds(60)};
    ChannelSetFactories sets = librarySetFactories();
    std::vector<std::unique_ptr<CProtocolBase>> channels;

    World() {
        ChannelContext context;
        context.device = &device;
        context.pump = &pump;
        context.sets = &sets;
        for (const BusClass& bus : busClasses()) {
            const BusProfile& p = *bus.profile;
            if (p.pins.empty() || p.msgProtocolId == CAN || p.msgProtocolId == FD_CAN_PS) {
                continue;
            }
            // Each class twice: without a filter, and with a pass-everything filter and loopback.
            for (int filtered = 0; filtered < 2; ++filtered) {
                auto channel = bus.create(context, p.protocolIds.front());
                const PinRoute& route = p.pins.front();
                const uint32_t flags = route.flagValue | (filtered ? ISO9141_NO_CHECKSUM : 0);
                if (channel->vConnect(p.protocolIds.front(), flags, p.connectRates.front(), route.connector,
                                      static_cast<uint32_t>(route.pins.size()), route.pins.data(), nullptr,
                                      nullptr, 0) != STATUS_NOERROR) {
                    std::abort();
                }
                if (filtered) {
                    unsigned char zero = 0;
                    PASSTHRU_MSG mask{};
                    mask.ProtocolID = p.msgProtocolId;
                    mask.DataSize = 1;
                    mask.DataBufferSize = 1;
                    mask.DataBuffer = &zero;
                    uint32_t id = 0;
                    channel->vStartMsgFilter(PASS_FILTER, &mask, &mask, nullptr, &id);
                    SCONFIG loop{kParamLoopback, 1};
                    SCONFIG_LIST list{1, &loop};
                    channel->vIoctl(SET_CONFIG, &list, nullptr);
                }
                channels.push_back(std::move(channel));
            }
        }
    }
};

World& world() {
    static World w;
    return w;
}

unsigned sink = 0;

void drain(CProtocolBase& channel) {
    std::vector<unsigned char> buffer(4200);
    for (;;) {
        PASSTHRU_MSG msg{};
        msg.DataBuffer = buffer.data();
        msg.DataBufferSize = static_cast<uint32_t>(buffer.size());
        uint32_t count = 1;
        if (channel.vReadMsgs(&msg, &count, 0) != STATUS_NOERROR || count != 1) {
            return;
        }
        for (uint32_t i = 0; i < msg.DataSize; ++i) {
            sink += buffer[i];
        }
    }
}

} // namespace

// Input: records, each [channel selector][status selector][length][bytes...].
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& w = world();
    size_t at = 0;
    while (size - at >= 3) {
        CProtocolBase& channel = *w.channels[data[at] % w.channels.size()];
        const uint32_t status = kStatuses[data[at + 1] % std::size(kStatuses)];
        const size_t length = std::min<size_t>(data[at + 2], size - at - 3);
        // The record's bytes in a buffer of exactly their size: reading beyond is caught.
        w.device.deliver(channel.deviceChannel(), std::vector<uint8_t>(data + at + 3, data + at + 3 + length),
                         status);
        at += 3 + length;
    }
    for (auto& channel : w.channels) {
        drain(*channel);
    }
    return 0;
}
