#pragma once
// What the two ISO 15765 logical channel classes do alike. The transport itself (segmentation,
// flow control, padding) runs on the device; the channel checks what the application sends, keeps
// the ISO 15765 parameters and forwards each one to the device, passes on only what the device
// delivers for its own local address, and turns the device's transmit reports into transmit
// indications (with the MsgHandle of the message reported) and loopback echoes.
//
// The over-CAN and over-CAN-FD classes override the hooks below where their frames differ.
#include <atomic>
#include <cstdint>
#include <map>

#include "hx/passthru/channels/protocol_base.h"
#include "hx/passthru/logical/transmit_handles.h"
#include "hx/platform/printf_format.h"

namespace hx::passthru {

// The ProtocolID of every message that crosses the pass-thru interface on these channels.
inline constexpr uint32_t kIso15765Logical = 0x200;

namespace iso15765 {
inline constexpr uint32_t kParamBs = 0x1E;
inline constexpr uint32_t kParamStMin = 0x1F;
inline constexpr uint32_t kParamBsTx = 0x22;
inline constexpr uint32_t kParamStMinTx = 0x23;
inline constexpr uint32_t kParamWftMax = 0x25;
inline constexpr uint32_t kParamPadValue = 0x2B;
inline constexpr uint32_t kParamLoopback = 0x31;
inline constexpr uint32_t kParamDataPhaseRate = 0x805C;
inline constexpr uint32_t kParamFdTxDataLength = 0x805D;
inline constexpr uint32_t kParam805E = 0x805E;
} // namespace iso15765

class CIso15765Channel : public CProtocolBase {
public:
    // Frames reach vOnReceive of this object until it is disconnected: the destructor disconnects.
    ~CIso15765Channel() override;

    uint32_t vConnect(uint32_t protocolId, uint32_t flags, uint32_t baudRate, uint32_t connector,
                      uint32_t numResources, const uint32_t* resources, DeviceRxCallback callback,
                      void* callbackContext, uint32_t extra) override;
    uint32_t vWriteMsgs(PASSTHRU_MSG* msgs, uint32_t* count, uint32_t timeoutMs) override;
    uint32_t vStartPeriodicMsg(const PASSTHRU_MSG* msg, uint32_t* msgId, uint32_t intervalMs) override;
    uint32_t vStartPeriodicMsg(const PASSTHRU_MSG* msg, uint32_t* msgId, uint32_t intervalMs,
                               uint32_t channelId) override;
    using CProtocolBase::vStopPeriodicMsg;
    uint32_t vStopPeriodicMsg(uint32_t msgId, uint32_t protocolId, uint32_t channelId) override;
    uint32_t vStartMsgFilter(uint32_t type, const PASSTHRU_MSG* mask, const PASSTHRU_MSG* pattern,
                             const PASSTHRU_MSG* flowControl, uint32_t* filterId) override;
    // Also hands the addresses to the receive path, which may already be running.
    uint32_t vLogicalChannelFlowControl(const ISO15765_CHANNEL_DESCRIPTOR* descriptor) override;
    using CProtocolBase::vIoctl;
    uint32_t vIoctl(uint32_t ioctlId, void* input, void* output) override;

    bool loopback() const { return loopback_; }
    // Transport messages queued and not yet reported as sent.
    size_t pendingTransmits() const { return handles_.pending(); }

protected:
    struct ClassNames {
        const char* source; // debug-log source file
        const char* word;   // prefix of last-error texts
    };
    CIso15765Channel(const ChannelContext& context, ClassNames names);

    // Connect: the nominal rates the class runs at, and the extra connect value the device gets.
    virtual bool vBaudRateAllowed(uint32_t baudRate) const = 0;
    virtual uint32_t vConnectExtra(uint32_t numResources, const uint32_t* resources, uint32_t extra) {
        (void)numResources;
        (void)resources;
        return extra;
    }
    // Device protocols whose records are transport messages of this class (the rest are raw frames).
    virtual bool vOwnFamily(uint32_t protocolId) const = 0;
    // Size of a message to send or a received one, by its flags.
    virtual bool vSizeAllowed(uint32_t dataSize, uint32_t flags) const;
    // The TxFlags values and identifier ranges of classic CAN are enforced.
    virtual bool vChecksFlagsAndIdentifier() const { return true; }
    // The largest DataSize that goes out as one single frame.
    virtual uint32_t vSingleFrameLimit(const PASSTHRU_MSG& msg) const;
    // Parameters beyond the common table: false when the class does not know the parameter.
    virtual bool vGetOwnParam(uint32_t id, uint32_t* value, uint32_t* status) const;
    virtual bool vSetOwnParam(uint32_t id, uint32_t value, uint32_t* status);
    // One pair of the parent's configuration (ioctl 0x11000) beyond loopback and 0x805E; false: skipped.
    virtual bool vTakeParentParam(const SCONFIG& pair, uint32_t* status);
    // Data-log protocol text of a record of this class's own family.
    virtual const char* vDataLogBus(uint32_t protocolId) const = 0;

    void vOnReceive(const PASSTHRU_MSG& msg) HX_REQUIRES(receiveGate_) override;
    void vLogReceived(const PASSTHRU_MSG& msg) override;

    void logLine(const char* function, uint32_t severity, const char* format, ...) const
        HX_PRINTF_FORMAT(4, 5);
    uint32_t forward(const SCONFIG& pair);
    uint32_t param(uint32_t id) const;

private:
    bool isMsgValid(const PASSTHRU_MSG& msg);
    bool widthAllowed(uint32_t flags) const;
    bool goesToRemote(const PASSTHRU_MSG& msg) const;
    bool fromLocal(const PASSTHRU_MSG& msg) const HX_REQUIRES(receiveGate_);
    uint32_t checkPeriodic(const PASSTHRU_MSG* msg);
    uint32_t getConfig(void* input);
    uint32_t setConfig(void* input);
    uint32_t parentConfig(void* input);
    uint32_t startRepeat(void* input, void* output);
    bool listUsable(const void* input, uint32_t* status) const;
    void onTransmitReport(const PASSTHRU_MSG& msg) HX_REQUIRES(receiveGate_);

    ClassNames names_;
    bool bothIds_ = false;
    bool ext29_ = false;
    std::atomic<bool> loopback_{false};
    std::map<uint32_t, uint32_t> params_; // the application's thread only
    uint32_t value805E_ = 0;
    CTransmitHandles handles_;
    // The receive path's copy of the channel's addresses.
    ISO15765_CHANNEL_DESCRIPTOR addresses_ HX_GUARDED_BY(receiveGate_){};
};

} // namespace hx::passthru
