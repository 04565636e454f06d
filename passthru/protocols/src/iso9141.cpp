#include "hx/passthru/protocols/kline.h"

namespace hx::passthru {

namespace {
constexpr uint32_t kMaxSize = 4128;
} // namespace

const BusProfile& iso9141Profile() {
    static const BusProfile profile{
        .className = "CISO9141()",
        .source = "ISO9141.cpp",
        .word = "ISO9141",
        .protocolIds = {ISO9141},
        .msgProtocolId = ISO9141,
        .pins = kLinePins(ISO9141),
        .connectRates = uartRates(),
        .defaultRate = 10400,
        .minSize = 1,
        .maxSize = kMaxSize,
        .txFlags = {0, WAIT_P3_MIN_ONLY},
        .filterTxFlags = {0},
        .params = kLineParams(false),
        .baseIoctls = {FIVE_BAUD_INIT, FAST_INIT},
        .repeatIoctls = true,
        .names = {},
        .dataLogBus = "ISO9141",
        .otherClientEcho = 0,
        .indications = START_OF_MESSAGE,
    };
    return profile;
}

CISO9141::CISO9141(const ChannelContext& context) : CKLineChannel(context, iso9141Profile()) {}

bool CISO9141::vIsRepeatMsgValid(const PASSTHRU_MSG& msg, uint32_t) {
    // Message, mask and pattern: their sizes only.
    return msg.DataSize >= 1 && msg.DataSize <= kMaxSize;
}

bool CISO9141::vIsFastInitValid(const PASSTHRU_MSG& msg) {
    return msg.DataBufferSize >= msg.DataSize;
}

} // namespace hx::passthru
