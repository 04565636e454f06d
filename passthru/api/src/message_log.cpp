#include "hx/passthru/api/message_log.h"

#include <algorithm>
#include <string>

#include "hx/passthru/api/entry_call.h"
#include "hx/passthru/debug_log.h"

namespace hx::passthru {

namespace {
constexpr uint32_t kLoggedBytes = 15;

// The first bytes as "%02X " items, "..." appended when there are more. Never reads beyond what
// the caller's buffer holds.
std::string dataBytes(const PASSTHRU_MSG& msg) {
    if (msg.DataBuffer == nullptr)
        return {};
    const uint32_t valid = std::min(msg.DataSize, msg.DataBufferSize);
    const uint32_t shown = std::min(valid, kLoggedBytes);
    std::string text;
    char item[4];
    for (uint32_t i = 0; i < shown; ++i) {
        std::snprintf(item, sizeof item, "%02X ", msg.DataBuffer[i]);
        text += item;
    }
    if (valid > kLoggedBytes)
        text += "...";
    return text;
}

bool wanted() {
    return debugLog().wants(kSeverityData) || debugLog().wants(kSeverityComment);
}
} // namespace

bool isSendableMsg(const PASSTHRU_MSG& msg) {
    return msg.DataSize <= msg.DataBufferSize && (msg.DataSize == 0 || msg.DataBuffer != nullptr);
}

void logOutgoingMsg(const char* function, const PASSTHRU_MSG& msg) {
    if (!wanted())
        return;
    entryLog(function, kSeverityData,
             "ulProtocolID 0x%X Tx Flag 0x%X ulDataSize %lu ulDataBufferSize %lu MsgHandle %lu",
             msg.ProtocolID, msg.TxFlags, static_cast<unsigned long>(msg.DataSize),
             static_cast<unsigned long>(msg.DataBufferSize), static_cast<unsigned long>(msg.MsgHandle));
    entryLog(function, kSeverityData, "%s", dataBytes(msg).c_str());
}

void logReceivedMsg(const char* function, const PASSTHRU_MSG& msg) {
    if (!wanted())
        return;
    entryLog(function, kSeverityData,
             "ProtocolID 0x%X Tx Flags 0x%X ExtraDataIndex 0x%X TimeStamp 0x%X Rx Status 0x%X Data Size 0x%X "
             "ulDataBufferSize %lu MsgHandle %lu",
             msg.ProtocolID, msg.TxFlags, msg.ExtraDataIndex, msg.Timestamp, msg.RxStatus, msg.DataSize,
             static_cast<unsigned long>(msg.DataBufferSize), static_cast<unsigned long>(msg.MsgHandle));
    entryLog(function, kSeverityData, "%s", dataBytes(msg).c_str());
}

void logFilterMsg(const char* function, const char* label, const PASSTHRU_MSG& msg) {
    if (!wanted())
        return;
    if (msg.DataSize == 0) {
        entryLog(function, kSeverityData, "DataSize is 0");
        return;
    }
    entryLog(function, kSeverityData, "%s ProtocolID is %d DataSize is %d TxFlags is %x DataBufferSize is %d",
             label, static_cast<int>(msg.ProtocolID), static_cast<int>(msg.DataSize), msg.TxFlags,
             static_cast<int>(msg.DataBufferSize));
    entryLog(function, kSeverityData, "%s", dataBytes(msg).c_str());
}

} // namespace hx::passthru
