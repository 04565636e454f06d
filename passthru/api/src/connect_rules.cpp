#include "hx/passthru/api/connect_rules.h"

#include <algorithm>
#include <initializer_list>

#include "hx/passthru/j2534.h"

namespace hx::passthru {

namespace {
// A set of protocol IDs: single values and inclusive ranges.
struct Range {
    uint32_t first;
    uint32_t last;
};
using Ranges = std::initializer_list<Range>;

bool inSet(uint32_t id, Ranges set) {
    return std::any_of(set.begin(), set.end(),
                       [id](const Range& r) { return id >= r.first && id <= r.last; });
}

constexpr Range one(uint32_t id) {
    return {id, id};
}
constexpr Range family(uint32_t first, uint32_t count = HX_CHANNELS_PER_FAMILY) {
    return {first, first + count - 1};
}

const Ranges kJ1939Family = {one(J1939_PS), family(J1939_CH1)};
const Ranges kTp20Family = {one(TP2_0_PS), family(TP2_0_CH1, 4)};
const Ranges kEthernetFamily = {one(HX_ETHERNET_PS_8013), one(HX_ETHERNET_PS_8015)};
const Ranges kJ1939FlagProtocols = {one(J1939_PS), family(J1939_CH1), one(HX_ETHERNET_PS_8013),
                                    one(HX_ETHERNET_PS_8015)};
const Ranges kKLineProtocols = {one(ISO9141), one(ISO14230), one(ISO9141_PS), one(ISO14230_PS)};
const Ranges kNoChecksumProtocols = {one(ISO9141),     one(ISO14230),          one(ISO9141_PS),
                                     one(ISO14230_PS), one(UART_ECHO_BYTE_PS), one(HONDA_DIAGH_PS),
                                     one(J1708_PS),    one(J1708_CH1)};
const Ranges kCanList = {one(CAN),
                         one(ISO15765),
                         one(CAN_PS),
                         one(ISO15765_PS),
                         one(SW_ISO15765_PS),
                         one(SW_CAN_PS),
                         one(J1939_PS),
                         one(TP2_0_PS),
                         one(FT_CAN_PS),
                         one(FT_ISO15765_PS),
                         one(FD_CAN_PS),
                         one(FD_ISO15765_PS),
                         family(CAN_CH1),
                         family(ISO15765_CH1),
                         family(SW_CAN_CAN_CH1),
                         family(SW_CAN_ISO15765_CH1),
                         family(FT_CAN_CH1),
                         family(FT_ISO15765_CH1),
                         family(J1939_CH1),
                         family(TP2_0_CH1, 4),
                         family(FD_CAN_CH1),
                         family(FD_ISO15765_CH1)};
// The both-identifiers flag is switched on for these whatever the caller passed.
const Ranges kForcedBothIds = {one(CAN),
                               one(ISO15765),
                               one(CAN_PS),
                               one(ISO15765_PS),
                               one(SW_ISO15765_PS),
                               one(SW_CAN_PS),
                               one(FT_CAN_PS),
                               one(FT_ISO15765_PS),
                               family(CAN_CH1),
                               family(ISO15765_CH1),
                               family(SW_CAN_CAN_CH1),
                               family(SW_CAN_ISO15765_CH1),
                               family(FT_CAN_CH1),
                               family(FT_ISO15765_CH1)};
const Ranges kCanGroup = {one(CAN),          one(CAN_PS),     one(SW_CAN_PS),         one(FT_CAN_PS),
                          one(FD_CAN_PS),    family(CAN_CH1), family(SW_CAN_CAN_CH1), family(FT_CAN_CH1),
                          family(FD_CAN_CH1)};
} // namespace

uint32_t checkConnector(uint32_t protocolId, uint32_t connector) {
    if (protocolId == HX_ETHERNET_PS_8013)
        return STATUS_NOERROR;
    const bool known =
        connector == J1962_CONNECTOR || connector == HX_CONNECTOR_10003 || connector == HX_CONNECTOR_10004;
    return known ? STATUS_NOERROR : ERR_PIN_INVALID;
}

ConnectFlagsResult applyConnectFlagRules(uint32_t protocolId, uint32_t flags) {
    const uint32_t asPassed = flags;
    auto refused = [flags](uint32_t code) { return ConnectFlagsResult{code, flags}; };

    if ((flags & HX_CONNECT_ETHERNET_FAMILY) && !inSet(protocolId, kEthernetFamily))
        return refused(ERR_INVALID_FLAGS);
    if ((flags & HX_CONNECT_J1939_FAMILY) && !inSet(protocolId, kJ1939FlagProtocols))
        return refused(ERR_INVALID_FLAGS);
    if ((flags & ISO9141_K_LINE_ONLY) && !inSet(protocolId, kKLineProtocols))
        return refused(ERR_INVALID_FLAGS);
    if ((flags & CAN_ID_BOTH) && (!inSet(protocolId, kCanList) || inSet(protocolId, kJ1939Family)))
        return refused(ERR_INVALID_FLAGS);
    if (inSet(protocolId, kForcedBothIds))
        flags |= CAN_ID_BOTH;
    if ((flags & ISO9141_NO_CHECKSUM) && !inSet(protocolId, kNoChecksumProtocols))
        return refused(ERR_INVALID_FLAGS);
    if ((flags & CAN_29BIT_ID) && !inSet(protocolId, kCanList))
        return refused(ERR_INVALID_FLAGS);
    if (inSet(protocolId, kJ1939Family) && !(flags & CAN_29BIT_ID))
        return refused(ERR_NOT_SUPPORTED);
    if (inSet(protocolId, kTp20Family) && (asPassed & CAN_29BIT_ID) && !(asPassed & CAN_ID_BOTH))
        return refused(ERR_NOT_SUPPORTED);
    return {STATUS_NOERROR, flags};
}

bool isCanGroupProtocol(uint32_t protocolId) {
    return inSet(protocolId, kCanGroup);
}

} // namespace hx::passthru
