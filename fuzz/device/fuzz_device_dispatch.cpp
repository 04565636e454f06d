// Feeds arbitrary notifications to the receive dispatch of a device whose slots hold channels of
// several families (two on one module): whatever the device reports, every message handed to a
// channel lies inside its own buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "hx/passthru/device/device_zelmo.h"
#include "hx/wire/codes.h"

using namespace hx;
using namespace hx::passthru;

namespace {

struct Channel {
    uint32_t protocol;
    uint8_t module;
};
constexpr Channel kChannels[] = {
    {5, 0x40}, {5, 0x40}, {6, 0x41},      {0x9700, 0x42}, {0x9880, 0x43},
    {1, 0x44}, {3, 0x45}, {0x9380, 0x46}, {0x9500, 0x47}, {0x9780, 0x48},
};
constexpr uint8_t kCodes[] = {wire::notify::kRxCallBack,    wire::notify::kRxCallBackSegmented,
                              wire::notify::kBusStatistics, wire::notify::kFirmwareEvent,
                              wire::notify::kFirmwareError, 0x77};

unsigned sink = 0;

void onMessage(PASSTHRU_MSG* msg, void*) {
    if (msg->DataSize > msg->DataBufferSize || msg->DataSize > 4148 || msg->ExtraDataIndex > msg->DataSize)
        std::abort();
    for (uint32_t i = 0; i < msg->DataSize; ++i)
        sink += msg->DataBuffer[i]; // the sanitizer sees every byte read
    if (msg->DataSize > 0)
        msg->DataBuffer[0] ^= 0xFF; // a channel may change its copy
}

CDeviceZelmo& device() {
    static CDeviceZelmo d(nullptr);
    static const bool bound = [] {
        uint32_t slot = 1;
        for (const auto& c : kChannels)
            d.bindSlotForTest(slot++, c.protocol, c.module, &onMessage, nullptr);
        return true;
    }();
    (void)bound;
    return d;
}

} // namespace

// Input: notifications, each [code selector][source selector][length][payload...].
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& d = device();
    size_t at = 0;
    while (size - at >= 3) {
        const uint8_t code = kCodes[data[at] % sizeof kCodes];
        const uint8_t selector = data[at + 1];
        const uint8_t source = selector < 0xF0 ? kChannels[selector % std::size(kChannels)].module : selector;
        const size_t length = std::min<size_t>(data[at + 2], size - at - 3);
        d.receiveForTest(code, source, {data + at + 3, length});
        at += 3 + length;
    }
    return 0;
}
