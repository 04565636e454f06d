#pragma once
// What the byte-oriented buses (K-line, J1850, the serial buses) share beyond the family: the UART
// data-rate table, the DATA_RATE rule of SET_CONFIG, the connect flags they hand to the device,
// the builders of their parameter rows and the five-baud initialisation request check.
#include <cstdint>
#include <vector>

#include "hx/passthru/protocols/bus_channel.h"

namespace hx::passthru {

// The serial rates the K-line-like channels accept, each exactly.
const std::vector<uint32_t>& uartRates();
bool inUartRateTable(uint32_t rate);

// How SET_CONFIG DATA_RATE is tested.
struct RateRule {
    std::vector<uint32_t> rates;            // the rates the bus can use
    bool rangeFirst = true;                 // outside 5 to 500000: ERR_INVALID_IOCTL_VALUE first
    uint32_t notInList = ERR_NOT_SUPPORTED; // a value in range the bus cannot use
};

// The connect flags handed to the device.
enum class DeviceFlagPass {
    Caller,         // unchanged
    KLine,          // 2 for ISO9141_K_LINE_ONLY, plus 1 for ISO9141_NO_CHECKSUM
    NoChecksumOnly, // 1 for ISO9141_NO_CHECKSUM
};

// FIVE_BAUD_INIT: input and output byte arrays, exactly one address byte.
uint32_t checkFiveBaudInit(const void* input, const void* output);

class CByteChannel : public CBusChannel {
public:
    CByteChannel(const ChannelContext& context, const BusProfile& profile, RateRule rate,
                 DeviceFlagPass pass);

protected:
    uint32_t vCheckParam(const ParamRule& rule, uint32_t value) override;
    uint32_t vDeviceFlags(uint32_t flags) const override;

private:
    RateRule rate_;
    DeviceFlagPass pass_;
};

} // namespace hx::passthru
