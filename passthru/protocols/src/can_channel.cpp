#include "hx/passthru/protocols/can_channel.h"

#include <algorithm>
#include <string>

#include "hx/passthru/data_log.h"
#include "hx/passthru/debug_log.h"

namespace hx::passthru {

namespace {
constexpr uint32_t kIdBytes = 4;
constexpr uint32_t kMaxClassicSize = 12;
constexpr uint8_t kMax29BitHighByte = 0x1F;
constexpr uint8_t kMax11BitHighByte = 0x07;

std::string hexItems(const unsigned char* bytes, uint32_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count * 3);
    for (uint32_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
        text += ' ';
    }
    return text;
}
} // namespace

void CCanChannel::vConnected(uint32_t flags) {
    CBusChannel::vConnected(flags);
    bothIds_ = (flags & CAN_ID_BOTH) != 0;
    ext29_ = (flags & CAN_29BIT_ID) != 0;
}

bool CCanChannel::sizeAllowed(uint32_t size, uint32_t flags) const {
    return (size >= kIdBytes && size <= kMaxClassicSize) || vLongSizeAllowed(size, flags);
}

bool CCanChannel::widthAllowed(uint32_t flags, const char* prefix) const {
    if (bothIds_) {
        return true;
    }
    if (ext29_ && (flags & CAN_29BIT_ID) == 0) {
        log("IsMsgValid()", kSeverityComment, "%s fail 725 ulTxFlags=%x", prefix, flags);
        return false;
    }
    if (!ext29_ && (flags & CAN_29BIT_ID) != 0) {
        log("IsMsgValid()", kSeverityComment, "%s fail 733 ulTxFlags=%x", prefix, flags);
        return false;
    }
    return true;
}

bool CCanChannel::vIsMsgValid(const PASSTHRU_MSG& msg, MsgForm form) {
    const BusProfile& p = profile();
    if (form == MsgForm::Receive) {
        if (!sizeAllowed(msg.DataSize, msg.RxStatus) || msg.DataBuffer == nullptr) {
            log("IsMsgValidRx()", kSeverityComment, "IsMsgValidRx fail 715 ulDataSize=%d",
                static_cast<int>(msg.DataSize));
            return false;
        }
        return widthAllowed(msg.RxStatus, "IsMsgValidRx");
    }
    const std::vector<uint32_t>& flags = form == MsgForm::Strict ? p.txFlags : p.filterTxFlags;
    if (form == MsgForm::Strict && (!sizeAllowed(msg.DataSize, msg.TxFlags) || msg.DataBuffer == nullptr)) {
        log("IsMsgValid()", kSeverityComment, "IsMsgValid fail 715 ulDataSize=%d",
            static_cast<int>(msg.DataSize));
        return false;
    }
    if (std::find(flags.begin(), flags.end(), msg.TxFlags) == flags.end()) {
        log("IsMsgValid()", kSeverityComment, "IsMsgValid fail %s ulDataSize=%d", vFlagsFailCode(),
            static_cast<int>(msg.DataSize));
        return false;
    }
    if (form == MsgForm::Strict) {
        const unsigned char* id = msg.DataBuffer;
        if ((msg.TxFlags & CAN_29BIT_ID) == 0 && (id[0] != 0 || id[1] != 0 || id[2] > kMax11BitHighByte)) {
            log("IsMsgValid()", kSeverityComment, "IsMsgValid fail 718 ulDataSize=%d",
                static_cast<int>(msg.DataSize));
            return false;
        }
        if ((msg.TxFlags & CAN_29BIT_ID) != 0 && id[0] > kMax29BitHighByte) {
            log("IsMsgValid()", kSeverityComment, "IsMsgValid fail 719 ulDataSize=%d",
                static_cast<int>(msg.DataSize));
            return false;
        }
    }
    return widthAllowed(msg.TxFlags, "IsMsgValid");
}

bool CCanChannel::vDropReceived(const PASSTHRU_MSG& frame) {
    if (bothIds_) {
        return false;
    }
    const bool frame29 = (frame.RxStatus & CAN_29BIT_ID) != 0;
    return frame29 != ext29_;
}

void CCanChannel::vLogReceived(const PASSTHRU_MSG& frame) {
    // Reached only with the four identifier bytes present (the receive path checks the size first).
    DataLog* dataLog = context().dataLog;
    if (dataLog == nullptr || !dataLog->isOpen() || frame.DataSize < kIdBytes) {
        return;
    }
    const BusProfile& p = profile();
    std::string name = p.channelName(frame.ProtocolID);
    if (name.empty()) {
        name = p.channelName(protocolId());
    }
    const bool echo = (frame.RxStatus & TX_MSG_TYPE) != 0 ||
                      (p.otherClientEcho != 0 && (frame.RxStatus & p.otherClientEcho) != 0);
    const bool ext = (frame.RxStatus & CAN_29BIT_ID) != 0;
    const std::string id = ext ? hexItems(frame.DataBuffer, kIdBytes) : hexItems(frame.DataBuffer + 2, 2);
    dataLog->writeRecord(name, p.dataLogBus, echo ? kDataLogTx : kDataLogRx, frame.Timestamp, id,
                         hexItems(frame.DataBuffer + kIdBytes, frame.DataSize - kIdBytes));
}

} // namespace hx::passthru
