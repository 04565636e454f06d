#include "hx/passthru/protocols/kline.h"

#include "hx/passthru/protocols/config_ids.h"

namespace hx::passthru {

namespace {
constexpr uint32_t k16 = 0xFFFF;
} // namespace

// The rows both K-line classes share; each class answers GET_CONFIG for one of W0 and W5.
std::vector<ParamRule> kLineParams(bool readsW5) {
    auto hostOnly = [](ParamRule r) {
        r.forwarded = false;
        return r;
    };
    ParamRule w5 = rangeParam(kParamW5, k16, 300);
    w5.get = readsW5;
    ParamRule w0 = rangeParam(kParamW0, k16, 300);
    w0.get = !readsW5;
    // P2_MAX and P3_MAX take any value and keep its low 16 bits.
    ParamRule p2max{
        .id = kParamP2Max, .get = true, .set = true, .forwarded = false, .keep = k16, .initial = 100};
    ParamRule p3max{
        .id = kParamP3Max, .get = true, .set = true, .forwarded = false, .keep = k16, .initial = 10000};
    return {
        rateParam(),
        hostOnly(rangeParam(kParamP1Min, k16, 0)),
        rangeParam(kParamP1Max, k16, 40, 1),
        hostOnly(rangeParam(kParamP2Min, k16, 50)),
        p2max,
        rangeParam(kParamP3Min, k16, 110),
        p3max,
        rangeParam(kParamP4Min, k16, 10),
        hostOnly(rangeParam(kParamP4Max, k16, 40)),
        rangeParam(kParamW1, k16, 300),
        rangeParam(kParamW2, k16, 20),
        rangeParam(kParamW3, k16, 20),
        rangeParam(kParamW4, k16, 50),
        w5,
        rangeParam(kParamTIdle, k16, 300),
        rangeParam(kParamTIniL, k16, 25),
        rangeParam(kParamTWup, k16, 50),
        rangeParam(kParamParity, 2, 0),
        w0,
        rangeParam(kParamDataBits, 1, 0),
        rangeParam(kParamFiveBaudMod, 3, 0),
        loopbackParam(),
    };
}

// Pins [7, 15], or K-line only on [7].
std::vector<PinRoute> kLinePins(uint32_t protocol) {
    return {
        {J1962_CONNECTOR, {7, 15}, protocol, ISO9141_K_LINE_ONLY, 0},
        {J1962_CONNECTOR, {7}, protocol, ISO9141_K_LINE_ONLY, ISO9141_K_LINE_ONLY},
    };
}

CKLineChannel::CKLineChannel(const ChannelContext& context, const BusProfile& profile)
    : CByteChannel(context, profile, RateRule{.rates = uartRates()}, DeviceFlagPass::KLine) {}

void CKLineChannel::vConnected(uint32_t flags) {
    CByteChannel::vConnected(flags);
    noChecksum_ = (flags & ISO9141_NO_CHECKSUM) != 0;
}

uint32_t CKLineChannel::vGetParam(const ParamRule& rule, uint32_t* value) {
    if (rule.id == kParamW5) {
        // W0 and W5 are one value.
        *value = storedParam(kParamW0);
        return STATUS_NOERROR;
    }
    return CByteChannel::vGetParam(rule, value);
}

void CKLineChannel::vStoreParam(const ParamRule& rule, uint32_t value) {
    if (rule.id == kParamW5) {
        CByteChannel::vStoreParam(*profile().param(kParamW0), value);
        return;
    }
    CByteChannel::vStoreParam(rule, value);
}

uint32_t CKLineChannel::vIoctl(uint32_t ioctlId, void* input, void* output) {
    if (ioctlId == FIVE_BAUD_INIT) {
        if (const uint32_t code = checkFiveBaudInit(input, output)) {
            return code;
        }
    } else if (ioctlId == FAST_INIT && input != nullptr) {
        const auto* request = static_cast<const PASSTHRU_MSG*>(input);
        if (request->ProtocolID != profile().msgProtocolId) {
            return ERR_MSG_PROTOCOL_ID;
        }
        if (!vIsFastInitValid(*request)) {
            return ERR_INVALID_MSG;
        }
    }
    return CByteChannel::vIoctl(ioctlId, input, output);
}

} // namespace hx::passthru
