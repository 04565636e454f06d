#include "hx/passthru/protocols/byte_channel.h"

#include <algorithm>

#include "hx/passthru/protocols/config_ids.h"

namespace hx::passthru {

namespace {
constexpr uint32_t kMaxRate = 500000;
constexpr uint32_t kDeviceKLineOnly = 2;
constexpr uint32_t kDeviceNoChecksum = 1;

bool contains(const std::vector<uint32_t>& values, uint32_t value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}
} // namespace

const std::vector<uint32_t>& uartRates() {
    static const std::vector<uint32_t> rates = {4800,  7812,  8192,  9600,   9615,  9800,  10000, 10400,
                                                10416, 10870, 11905, 12500,  13158, 13889, 14706, 15625,
                                                19200, 38400, 62500, 125000, 57600, 115200};
    return rates;
}

bool inUartRateTable(uint32_t rate) {
    return contains(uartRates(), rate);
}

uint32_t checkFiveBaudInit(const void* input, const void* output) {
    const auto* in = static_cast<const SBYTE_ARRAY*>(input);
    if (in == nullptr || output == nullptr) {
        return ERR_NULL_PARAMETER;
    }
    // One address byte goes out at 5 baud.
    return in->NumOfBytes == 1 ? STATUS_NOERROR : ERR_INVALID_IOCTL_VALUE;
}

CByteChannel::CByteChannel(const ChannelContext& context, const BusProfile& profile, RateRule rate,
                           DeviceFlagPass pass)
    : CBusChannel(context, profile), rate_(std::move(rate)), pass_(pass) {}

uint32_t CByteChannel::vCheckParam(const ParamRule& rule, uint32_t value) {
    if (rule.id != kParamDataRate) {
        return STATUS_NOERROR;
    }
    if (!rate_.rangeFirst) {
        return contains(rate_.rates, value) ? STATUS_NOERROR : rate_.notInList;
    }
    return checkListedRate(value, kMaxRate, rate_.rates, rate_.notInList);
}

uint32_t CByteChannel::vDeviceFlags(uint32_t flags) const {
    const uint32_t noChecksum = (flags & ISO9141_NO_CHECKSUM) != 0 ? kDeviceNoChecksum : 0;
    switch (pass_) {
    case DeviceFlagPass::KLine:
        return ((flags & ISO9141_K_LINE_ONLY) != 0 ? kDeviceKLineOnly : 0) | noChecksum;
    case DeviceFlagPass::NoChecksumOnly:
        return noChecksum;
    case DeviceFlagPass::Caller:
        break;
    }
    return flags;
}

} // namespace hx::passthru
