#include "hx/passthru/debug_log.h"
#include "hx/passthru/protocols/config_ids.h"
#include "hx/passthru/protocols/j1850.h"

namespace hx::passthru {

namespace {
constexpr uint32_t kNormalRate = 10416;
} // namespace

const BusProfile& j1850VpwProfile() {
    static const BusProfile profile{
        .className = "CJ1850VPW()",
        .source = "J1850VPW.cpp",
        .word = "J1850VPW",
        .protocolIds = {J1850VPW},
        .msgProtocolId = J1850VPW,
        .pins = {{J1962_CONNECTOR, {2}, J1850VPW}},
        .connectRates = {10400, 10416, 41600, 41666},
        .defaultRate = 10400,
        .minSize = 1,
        .maxSize = 4128,
        .txFlags = {0},
        .filterTxFlags = {0},
        .params = {rateParam(), loopbackParam()},
        .baseIoctls = {},
        .repeatIoctls = false,
        .names = {},
        .dataLogBus = "J1850VPW",
        .otherClientEcho = 0,
        .indications = RX_BREAK,
    };
    return profile;
}

CJ1850VPW::CJ1850VPW(const ChannelContext& context)
    : CByteChannel(context, j1850VpwProfile(), RateRule{.rates = j1850VpwProfile().connectRates},
                   DeviceFlagPass::Caller) {}

void CJ1850VPW::vConnected(uint32_t flags) {
    CByteChannel::vConnected(flags);
    rate_ = baudRate();
}

uint32_t CJ1850VPW::vGetParam(const ParamRule& rule, uint32_t* value) {
    if (rule.id == kParamDataRate) {
        *value = rate_;
        return STATUS_NOERROR;
    }
    return CByteChannel::vGetParam(rule, value);
}

void CJ1850VPW::vStoreParam(const ParamRule& rule, uint32_t value) {
    CByteChannel::vStoreParam(rule, value);
    if (rule.id == kParamDataRate) {
        rate_ = value;
    }
}

void CJ1850VPW::vOnIndication(const PASSTHRU_MSG& msg) {
    if ((msg.RxStatus & RX_BREAK) != 0) {
        // After a break the bus runs at the normal rate again; the device knows, nothing is sent.
        log("OnJ1850VPWRxMessage()", kSeverityComment, "Rx Break CALLBACK");
        rate_ = kNormalRate;
    }
}

} // namespace hx::passthru
