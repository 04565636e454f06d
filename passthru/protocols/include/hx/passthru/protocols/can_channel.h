#pragma once
// What the raw CAN classes share beyond the family: the identifier rules of their messages, the
// identifier width a channel accepts, and their data-log record.
#include <cstdint>

#include "hx/passthru/protocols/bus_channel.h"

namespace hx::passthru {

class CCanChannel : public CBusChannel {
public:
    using CBusChannel::CBusChannel;

    bool acceptsBothWidths() const { return bothIds_; }
    bool is29Bit() const { return ext29_; }

protected:
    bool vIsMsgValid(const PASSTHRU_MSG& msg, MsgForm form) override;
    void vConnected(uint32_t flags) override;
    bool vDropReceived(const PASSTHRU_MSG& frame) override;
    void vLogReceived(const PASSTHRU_MSG& frame) override;

    // Sizes beyond the classic 4 to 12 bytes that the flags allow (CAN FD frames).
    virtual bool vLongSizeAllowed(uint32_t, uint32_t) const { return false; }
    // The log code of a TxFlags refusal.
    virtual const char* vFlagsFailCode() const { return "717"; }

private:
    bool sizeAllowed(uint32_t size, uint32_t flags) const;
    bool widthAllowed(uint32_t flags, const char* prefix) const;

    bool bothIds_ = false; // connect flag CAN_ID_BOTH
    bool ext29_ = false;   // connect flag CAN_29BIT_ID
};

} // namespace hx::passthru
