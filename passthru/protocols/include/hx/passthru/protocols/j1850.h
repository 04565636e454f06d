#pragma once
// SAE J1850: CJ1850VPW returns to the normal rate when the bus reports a break; CJ1850PWM applies
// its node address to every message it sends and hands the functional lookup table to the device.
#include <atomic>
#include <cstdint>

#include "hx/passthru/protocols/byte_channel.h"

namespace hx::passthru {

const BusProfile& j1850VpwProfile();
const BusProfile& j1850PwmProfile();

class CJ1850VPW : public CByteChannel {
public:
    explicit CJ1850VPW(const ChannelContext& context);

protected:
    void vConnected(uint32_t flags) override;
    uint32_t vGetParam(const ParamRule& rule, uint32_t* value) override;
    void vStoreParam(const ParamRule& rule, uint32_t value) override;
    void vOnIndication(const PASSTHRU_MSG& msg) override;

private:
    std::atomic<uint32_t> rate_{0}; // a break on the reader thread changes it
};

class CJ1850PWM : public CByteChannel {
public:
    explicit CJ1850PWM(const ChannelContext& context);
    uint32_t vStartMsgFilter(uint32_t type, const PASSTHRU_MSG* mask, const PASSTHRU_MSG* pattern,
                             const PASSTHRU_MSG* flowControl, uint32_t* filterId) override;
    using CByteChannel::vIoctl;
    uint32_t vIoctl(uint32_t ioctlId, void* input, void* output) override;

protected:
    bool vIsMsgValid(const PASSTHRU_MSG& msg, MsgForm form) override;
    void vConnected(uint32_t flags) override;
    uint32_t vGetParam(const ParamRule& rule, uint32_t* value) override;
    void vStoreParam(const ParamRule& rule, uint32_t value) override;
    bool vForwardParam(const ParamRule& rule, uint32_t value) override;

private:
    // Kept from construction on: a new connect does not reset them.
    uint8_t nodeAddress_ = 0xF0;
    uint32_t networkLine_ = 0;
    uint32_t nodeAddressSets_ = 0; // NODE_ADDRESS values accepted since the connect
};

} // namespace hx::passthru
