#include "hx/passthru/logical/sw_iso15765_logical.h"

#include <algorithm>

#include "hx/passthru/debug_log.h"

namespace hx::passthru {

namespace {
// 33330 is how some applications spell the normal single-wire rate.
constexpr uint32_t kRates[] = {33330, 33333, 83333};
} // namespace

CSWISO15765_LOGICAL::CSWISO15765_LOGICAL(const ChannelContext& context)
    : CIso15765Channel(context, {"CSWISO15765_LOGICAL.cpp", "SWISO15765"}) {}

bool CSWISO15765_LOGICAL::vBaudRateAllowed(uint32_t baudRate) const {
    return std::find(std::begin(kRates), std::end(kRates), baudRate) != std::end(kRates);
}

bool CSWISO15765_LOGICAL::vOwnFamily(uint32_t protocolId) const {
    return protocolId == SW_ISO15765_PS ||
           (protocolId >= SW_CAN_ISO15765_CH1 && protocolId < SW_CAN_ISO15765_CH1 + HX_CHANNELS_PER_FAMILY);
}

void CSWISO15765_LOGICAL::vOnReceive(const PASSTHRU_MSG& msg) {
    if ((msg.RxStatus & (SW_CAN_NS_RX | SW_CAN_HS_RX)) != 0) {
        logLine("OnSWISO15765RxMessage()", kSeverityComment, "%s",
                (msg.RxStatus & SW_CAN_NS_RX) != 0 ? "SWISO15765_CAN_NS_RX" : "SWISO15765_CAN_HS_RX");
        PASSTHRU_MSG indication = msg;
        indication.ProtocolID = kIso15765Logical;
        storeReceived(indication); // at once, without further checks
        return;
    }
    CIso15765Channel::vOnReceive(msg);
}

} // namespace hx::passthru
