// GET_DEVICE_INFO, GET_PROTOCOL_INFO and GET_RESOURCE_INFO: fixed answers of the device.
#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>
#include <vector>

#include "hx/passthru/device/device_ioctl_info.h"

namespace hx::passthru::devioctl {

namespace {

constexpr uint32_t kConnector10003 = 0x10003;
constexpr uint32_t kConnector10004 = 0x10004;
constexpr uint32_t kConnectorBase = 0x10000; // the "any connector" value of GET_DEVICE_INFO
// Protocol id that counts as ISO 15765 for protocol info but is refused by `GET_RESOURCE_INFO` as
// a logical channel.
constexpr uint32_t kIsoLogical = 0x200;
constexpr uint32_t kJ1939Logical = 0x8200;

// True for the `HX_CHANNELS_PER_FAMILY` channel ids that start at `first`, upper bound excluded.
bool inRange(uint32_t id, uint32_t first) {
    return id >= first && id < first + HX_CHANNELS_PER_FAMILY;
}

// ISO 15765 protocols answer the filter parameters as unsupported and use 11 for the longest
// periodic message.
bool isIso15765Family(uint32_t p) {
    return p == ISO15765 || p == ISO15765_PS || p == SW_ISO15765_PS || p == FT_ISO15765_PS ||
           p == FD_ISO15765_PS || p == kIsoLogical || inRange(p, ISO15765_CH1) ||
           inRange(p, SW_CAN_ISO15765_CH1) || inRange(p, FT_ISO15765_CH1) || inRange(p, FD_ISO15765_CH1);
}

bool isJ1939Family(uint32_t p) {
    return p == J1939_PS || p == kJ1939Logical || inRange(p, J1939_CH1);
}

// Rates the protocol accepts for protocol info parameter 7. Any protocol not listed here, for
// example J1939 or SCI, gets an empty span, so every rate is answered unsupported.
std::span<const uint32_t> ratesOf(uint32_t p) {
    static constexpr std::array<uint32_t, 4> vpw = {10400, 10416, 41600, 41666};
    static constexpr std::array<uint32_t, 5> can = {95200, 95238, 125000, 250000, 500000};
    static constexpr std::array<uint32_t, 3> gmUart = {4096, 8192, 9600};
    static constexpr std::array<uint32_t, 2> diagH = {9600, 10400};
    static constexpr std::array<uint32_t, 22> kLine = {
        4800,  7812,  8192,  9600,  9615,  9800,  10000, 10400, 10416, 10870,  11905,
        12500, 13158, 13889, 14706, 15625, 19200, 38400, 57600, 62500, 115200, 125000};
    if (p == J1850VPW || inRange(p, J1850VPW_CH1))
        return vpw;
    if (p == CAN || p == CAN_PS || p == ISO15765 || p == ISO15765_PS || p == kIsoLogical ||
        inRange(p, CAN_CH1) || inRange(p, ISO15765_CH1))
        return can;
    if (p == GM_UART_PS || inRange(p, GM_UART_CH1))
        return gmUart;
    if (p == HONDA_DIAGH_PS || inRange(p, HONDA_DIAGH_CH1))
        return diagH;
    if (p == ISO9141 || p == ISO14230 || p == ISO9141_PS || p == ISO14230_PS || p == UART_ECHO_BYTE_PS ||
        inRange(p, ISO9141_CH1) || inRange(p, ISO14230_CH1) || inRange(p, ECHO_BYTE_CH1))
        return kLine;
    return {};
}

// Accepts an empty list with a null pointer, but never a null list.
bool readable(const SPARAM_LIST* list) {
    return list != nullptr && (list->NumOfParams == 0 || list->ParamPtr != nullptr);
}

void answer(SPARAM& entry, uint32_t value, bool supported = true) {
    entry.Value = value;
    entry.Supported = supported ? 1 : 0;
}

// GET_DEVICE_INFO rows that answer by the connector the entry names: values for 0x10000, 1,
// 0x10003 and 0x10004.
struct ConnectorRow {
    // Device info parameter ids that share this row.
    std::initializer_list<uint32_t> parameters;
    // Answers indexed by `connectorPlace`: any connector, J1962, 0x10003, 0x10004.
    std::array<uint32_t, 4> values;
};
// For example parameter 6 asked for the J1962 connector (place 1) answers 0x40005.
const std::array<ConnectorRow, 5> kConnectorRows = {{
    {{2, 3, 4, 5, 13, 15}, {0x10000, 0x10001, 0, 0}},
    {{6}, {0x40000, 0x40005, 0x40004, 0}},
    {{14, 16, 49}, {0x10000, 0x10002, 0, 0}},
    {{20}, {0x10000, 0x10004, 0, 0}},
    {{76}, {0x20000, 0x20003, 0, 0}},
}};
// These ids are marked unsupported without an error and keep their `Value`.
constexpr std::array<uint32_t, 9> kUnsupportedDeviceInfo = {18, 19, 21, 22, 73, 84, 85, 86, 87};

// The connector comes from the entry's `Value` as the caller passed it; the answer then overwrites
// that `Value`.
std::optional<size_t> connectorPlace(uint32_t connector) {
    switch (connector) {
    case kConnectorBase:
        return 0;
    case J1962_CONNECTOR:
        return 1;
    case kConnector10003:
        return 2;
    case kConnector10004:
        return 3;
    default:
        return std::nullopt;
    }
}

// Valid resources of GET_RESOURCE_INFO with selector 0: connector and pins in order.
struct ValidResource {
    uint32_t connector;
    std::vector<uint32_t> pins;
};
// Pin sets that count as valid, each compared exactly; protocols without a list get none, so
// nothing is valid for them.
std::vector<ValidResource> validResources(uint32_t p) {
    const uint32_t j = J1962_CONNECTOR;
    switch (p) {
    case J1850VPW:
        return {{j, {2}}};
    case ISO9141:
    case ISO14230:
        return {{j, {7, 15}}, {j, {7}}};
    case CAN:
        return {{j, {6, 14}},
                {j, {3, 11}},
                {j, {12, 13}},
                {j, {2, 10}},
                {j, {1, 9}},
                {kConnector10003, {3, 4}},
                {kConnector10003, {8, 9}},
                {kConnector10003, {6, 7}},
                {kConnector10003, {3, 11}}};
    case SCI_A_ENGINE:
        return {{j, {7, 6}}, {j, {14, 7}}, {j, {7, 12}}, {j, {15, 9}}};
    case SW_CAN_PS:
        return {{j, {1}}};
    case GM_UART_PS:
        return {{j, {9}}, {j, {1}}};
    case UART_ECHO_BYTE_PS:
        return {{j, {7}}};
    case HONDA_DIAGH_PS:
        return {{j, {1}}, {j, {14}}};
    case FT_CAN_PS:
        return {{j, {1, 9}}, {j, {3, 11}}};
    case FD_CAN_PS:
        return {{j, {6, 14}}, {j, {12, 13}}, {j, {1, 9}}};
    default:
        return {};
    }
}

// Valid only for the J1962 connector with exactly one pin that is in `pins`.
bool singlePinOf(const RESOURCE_STRUCT& r, std::initializer_list<uint32_t> pins) {
    return r.Connector == J1962_CONNECTOR && r.NumOfResources == 1 &&
           std::find(pins.begin(), pins.end(), r.ResourceListPtr[0]) != pins.end();
}

} // namespace

// Protocol ids that protocol and resource info answer at all; both logical ids are included.
bool isInfoProtocol(uint32_t p) {
    switch (p) {
    case J1850VPW:
    case ISO9141:
    case ISO14230:
    case CAN:
    case SCI_A_ENGINE:
    case kIsoLogical:
    case SW_CAN_PS:
    case GM_UART_PS:
    case UART_ECHO_BYTE_PS:
    case HONDA_DIAGH_PS:
    case FT_CAN_PS:
    case FD_CAN_PS:
    case kJ1939Logical:
        return true;
    default:
        return false;
    }
}

bool isLogicalInfoProtocol(uint32_t p) {
    return p == kIsoLogical || p == kJ1939Logical;
}

// Fills entries in order and stops at the first unknown parameter or connector, leaving earlier
// entries already answered. The serial number is read for each entry with parameter 1. When the
// read fails, that entry keeps its `Value` and is marked unsupported.
InfoResult fillDeviceInfo(SPARAM_LIST* list, const std::function<std::optional<uint32_t>()>& readSerial) {
    if (!readable(list))
        return {ERR_NULL_PARAMETER};
    for (uint32_t i = 0; i < list->NumOfParams; ++i) {
        SPARAM& entry = list->ParamPtr[i];
        if (entry.Parameter == 1) {
            const auto serial = readSerial();
            answer(entry, serial.value_or(entry.Value), serial.has_value());
            continue;
        }
        if (std::find(kUnsupportedDeviceInfo.begin(), kUnsupportedDeviceInfo.end(), entry.Parameter) !=
            kUnsupportedDeviceInfo.end()) {
            entry.Supported = 0;
            continue;
        }
        const auto row =
            std::find_if(kConnectorRows.begin(), kConnectorRows.end(), [&](const ConnectorRow& r) {
                return std::find(r.parameters.begin(), r.parameters.end(), entry.Parameter) !=
                       r.parameters.end();
            });
        if (row == kConnectorRows.end())
            return {ERR_NOT_SUPPORTED, "GET_DEVICE_INFO: Invalid Parameter"};
        const auto place = connectorPlace(entry.Value);
        if (!place)
            return {ERR_NOT_SUPPORTED, "GET_DEVICE_INFO: Invalid Connector"};
        answer(entry, row->values[*place]);
    }
    return {};
}

InfoResult fillProtocolInfo(const uint32_t* protocolId, SPARAM_LIST* list) {
    if (protocolId == nullptr || !readable(list))
        return {ERR_NULL_PARAMETER};
    const uint32_t p = *protocolId;
    if (!isInfoProtocol(p))
        return {ERR_NOT_SUPPORTED};
    const bool iso = isIso15765Family(p);
    const bool j1939 = isJ1939Family(p);
    // J1939 protocols give 13, anything else 12; for example CAN answers 12 for the longest filter
    // message.
    const uint32_t messageLength = j1939 ? 13 : p == J1850PWM ? 11 : 12;
    for (uint32_t i = 0; i < list->NumOfParams; ++i) {
        SPARAM& entry = list->ParamPtr[i];
        switch (entry.Parameter) {
        case 2: // pass and block filters
        case 3:
            // Filters are reported unsupported for ISO 15765, although the count of 65 is still
            // written.
            answer(entry, 65, !iso);
            break;
        case 4: // longest filter message
            answer(entry, messageLength, !iso);
            break;
        case 5: // periodic messages
            answer(entry, 65);
            break;
        case 6: // longest periodic message
            answer(entry, iso ? 11 : messageLength);
            break;
        case 7: { // is the value a supported rate
            const auto rates = ratesOf(p);
            // `Value` is the rate asked about and is left as it is; only `Supported` is set.
            entry.Supported = std::find(rates.begin(), rates.end(), entry.Value) != rates.end() ? 1 : 0;
            break;
        }
        case 19:
            // The 255 answer is supported only for ISO 15765 protocols.
            answer(entry, 255, iso);
            break;
        case 27:
            answer(entry, 125);
            break;
        case 1:
        case 8:
        case 9:
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
        case 16:
        case 20:
        case 21:
        case 22:
        case 23:
        case 24:
        case 25:
        case 26:
            // Known to the device, with no answer it holds.
            entry.Supported = 0;
            break;
        default:
            // An unknown parameter stops the walk, so earlier entries stay filled even though an
            // error is returned.
            return {ERR_NOT_SUPPORTED, "GET_PROTOCOL_INFO: Invalid Parameter"};
        }
    }
    return {};
}

// Selector 0 checks the whole connector and pin list against the protocol's valid sets. Selectors
// 1 to 3 each accept one J1962 pin from a fixed set. Any other selector is an error.
InfoResult checkResourceInfo(const uint32_t* selector, ResourceInfo* info) {
    if (selector == nullptr || info == nullptr)
        return {ERR_NULL_PARAMETER};
    const RESOURCE_STRUCT& r = info->Resource;
    if (r.NumOfResources > 0 && r.ResourceListPtr == nullptr)
        return {ERR_NULL_PARAMETER};
    bool valid = false;
    switch (*selector) {
    case 0: {
        // Logical ids are refused before the general support check, so they get their own error.
        if (isLogicalInfoProtocol(info->ProtocolID))
            return {ERR_LOG_CHAN_NOT_ALLOWED};
        if (!isInfoProtocol(info->ProtocolID))
            return {ERR_NOT_SUPPORTED};
        // `std::equal` over both ranges needs the same length and the same order, so {15, 7} does
        // not match {7, 15}.
        const std::span<const uint32_t> pins(r.ResourceListPtr, r.NumOfResources);
        for (const auto& v : validResources(info->ProtocolID))
            valid = valid || (v.connector == r.Connector &&
                              std::equal(v.pins.begin(), v.pins.end(), pins.begin(), pins.end()));
        break;
    }
    case 1:
        valid = singlePinOf(r, {16});
        break;
    case 2:
        valid = singlePinOf(r, {9, 15});
        break;
    case 3:
        valid = singlePinOf(r, {6, 9, 11, 12, 13, 14});
        break;
    default:
        return {ERR_IOCTL_PARAM_ID_NOT_SUPPORTED, "GET_RESOURCE_INFO: Invalid Parameter"};
    }
    // `Valid` is written only on paths that return success.
    info->Valid = valid ? 1 : 0;
    return {};
}

} // namespace hx::passthru::devioctl
