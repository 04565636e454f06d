#pragma once
// The K-line classes: CISO9141 and CISO14230 share their pins, the UART rates, the timing
// parameters (W0 and W5 one stored value), the two initialisation ioctls and the first-byte
// indication; CISO14230 adds the header-format check of its messages.
#include <atomic>
#include <cstdint>

#include "hx/passthru/protocols/byte_channel.h"

namespace hx::passthru {

const BusProfile& iso9141Profile();
const BusProfile& iso14230Profile();

// True when the bytes form a well-framed ISO 14230 message; with noChecksum the last byte is the
// application's checksum. Reads no byte beyond size.
bool iso14230HeaderValid(const unsigned char* data, uint32_t size, bool noChecksum);

// What the two profiles share: the parameter rows (GET_CONFIG reads W5 or W0) and the pins.
std::vector<ParamRule> kLineParams(bool readsW5);
std::vector<PinRoute> kLinePins(uint32_t protocol);

class CKLineChannel : public CByteChannel {
public:
    CKLineChannel(const ChannelContext& context, const BusProfile& profile);
    using CByteChannel::vIoctl;
    uint32_t vIoctl(uint32_t ioctlId, void* input, void* output) override;

protected:
    bool noChecksum() const { return noChecksum_; }
    void vConnected(uint32_t flags) override;
    uint32_t vGetParam(const ParamRule& rule, uint32_t* value) override;
    void vStoreParam(const ParamRule& rule, uint32_t value) override;
    // The class's own test of a FAST_INIT request (its protocol already checked).
    virtual bool vIsFastInitValid(const PASSTHRU_MSG& msg) = 0;

private:
    std::atomic<bool> noChecksum_{false}; // read by the reader thread
};

class CISO9141 : public CKLineChannel {
public:
    explicit CISO9141(const ChannelContext& context);

protected:
    bool vIsRepeatMsgValid(const PASSTHRU_MSG& msg, uint32_t index) override;
    bool vIsFastInitValid(const PASSTHRU_MSG& msg) override;
};

class CISO14230 : public CKLineChannel {
public:
    explicit CISO14230(const ChannelContext& context);

protected:
    bool vIsMsgValid(const PASSTHRU_MSG& msg, MsgForm form) override;
    bool vIsRepeatMsgValid(const PASSTHRU_MSG& msg, uint32_t index) override;
    bool vIsFastInitValid(const PASSTHRU_MSG& msg) override;
};

} // namespace hx::passthru
