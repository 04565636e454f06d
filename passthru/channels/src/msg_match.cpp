#include "hx/passthru/channels/msg_match.h"

#include <algorithm>

namespace hx::passthru {

namespace {
struct Range {
    uint32_t first;
    uint32_t last;
};
constexpr Range kCanGroup[] = {
    {CAN, CAN},           {ISO15765, ISO15765},       {CAN_PS, ISO15765_PS}, {SW_ISO15765_PS, SW_CAN_PS},
    {J1939_PS, J1939_PS}, {TP2_0_PS, FD_ISO15765_PS}, {0x9000, 0x900B},      {0x9280, 0x928B},
    {0x9300, 0x930B},     {0x9380, 0x938B},           {0x9480, 0x948B},      {0x9500, 0x950B},
    {0x9700, 0x970B},     {0x9800, 0x9803},           {0x9880, 0x988B},      {0x9900, 0x990B},
    {0x10001, 0x1000C},
};
} // namespace

bool carriesCanIdentifier(uint32_t protocolId) {
    return std::any_of(std::begin(kCanGroup), std::end(kCanGroup),
                       [&](const Range& r) { return protocolId >= r.first && protocolId <= r.last; });
}

StoredMsg::StoredMsg(const PASSTHRU_MSG& msg) : header(msg) {
    if (msg.DataBuffer != nullptr) {
        data.assign(msg.DataBuffer, msg.DataBuffer + msg.DataSize);
    }
    header.DataSize = static_cast<uint32_t>(data.size());
    header.DataBuffer = nullptr;
    header.DataBufferSize = header.DataSize;
}

PASSTHRU_MSG StoredMsg::view() const {
    PASSTHRU_MSG msg = header;
    msg.DataBuffer = const_cast<unsigned char*>(data.data());
    return msg;
}

bool matchesMaskAndPattern(const StoredMsg& mask, const StoredMsg& pattern, const PASSTHRU_MSG& frame) {
    const size_t size = pattern.data.size();
    if (size == 0 || mask.data.size() < size) {
        return false;
    }
    if (carriesCanIdentifier(frame.ProtocolID) &&
        (pattern.header.TxFlags & CAN_29BIT_ID) != (frame.RxStatus & CAN_29BIT_ID)) {
        return false;
    }
    if (frame.DataSize < size || frame.DataBuffer == nullptr) {
        return false;
    }
    for (size_t j = 0; j < size; ++j) {
        if ((frame.DataBuffer[j] & mask.data[j]) != (pattern.data[j] & mask.data[j])) {
            return false;
        }
    }
    return true;
}

} // namespace hx::passthru
