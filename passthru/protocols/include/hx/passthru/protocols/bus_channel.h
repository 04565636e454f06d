#pragma once
// What every physical bus class does alike, driven by its profile row: the pin table at connect,
// the protocol and message checks before anything is queued, started or installed, the
// configuration parameters (each accepted SET_CONFIG pair forwarded to the device on its own), the
// channel ioctls, and the receive path (data log, echo and loopback, repeat responses, filters).
// A class overrides the hooks below only where its bus differs.
#include <atomic>
#include <cstdint>
#include <map>

#include "hx/passthru/channels/protocol_base.h"
#include "hx/passthru/protocols/bus_profile.h"
#include "hx/platform/printf_format.h"

namespace hx::passthru {

class CBusChannel : public CProtocolBase {
public:
    CBusChannel(const ChannelContext& context, const BusProfile& profile);
    // Frames reach vOnReceive of this object until the channel is disconnected, so it disconnects
    // here, while it is still whole.
    ~CBusChannel() override;

    uint32_t vConnect(uint32_t protocolId, uint32_t flags, uint32_t baudRate, uint32_t connector,
                      uint32_t numResources, const uint32_t* resources, DeviceRxCallback callback,
                      void* callbackContext, uint32_t extra) override;
    uint32_t vWriteMsgs(PASSTHRU_MSG* msgs, uint32_t* count, uint32_t timeoutMs) override;
    using CProtocolBase::vStartPeriodicMsg;
    uint32_t vStartPeriodicMsg(const PASSTHRU_MSG* msg, uint32_t* msgId, uint32_t intervalMs,
                               uint32_t channelId) override;
    uint32_t vStartMsgFilter(uint32_t type, const PASSTHRU_MSG* mask, const PASSTHRU_MSG* pattern,
                             const PASSTHRU_MSG* flowControl, uint32_t* filterId) override;
    using CProtocolBase::vIoctl;
    uint32_t vIoctl(uint32_t ioctlId, void* input, void* output) override;

    const BusProfile& profile() const { return profile_; }
    bool loopback() const { return loopback_; }

protected:
    enum class MsgForm {
        Strict,  // a message to send (queue, periodic, repeat)
        Relaxed, // a filter's mask or pattern
        Receive, // a frame from the device
    };
    // True when the message passes the form's checks; a failure is logged by the class.
    virtual bool vIsMsgValid(const PASSTHRU_MSG& msg, MsgForm form);
    // How many of the resources are pins (the rest carries further connect values).
    virtual uint32_t vPinCount(uint32_t numResources) const { return numResources; }
    // Rate checks at connect, after the pins; the default accepts the profile's connect rates.
    virtual uint32_t vCheckConnectRates(uint32_t baudRate, uint32_t numResources, const uint32_t* resources);
    // The extra connect value the device is given (the device reads a CAN FD data-phase rate there,
    // since only the pins are handed on as resources).
    virtual uint32_t vDeviceConnectExtra(uint32_t extra) const { return extra; }
    // Connect flags the class keeps, and its parameters back to their defaults after a connect.
    virtual void vConnected(uint32_t flags);
    // Further checks of a periodic message.
    virtual uint32_t vCheckPeriodic(const PASSTHRU_MSG&) { return STATUS_NOERROR; }
    // Parameters: a ParamCheck::Class value, the current value, storing an accepted value.
    virtual uint32_t vCheckParam(const ParamRule& rule, uint32_t value);
    virtual uint32_t vGetParam(const ParamRule& rule, uint32_t* value);
    virtual void vStoreParam(const ParamRule& rule, uint32_t value);
    // A received frame the class drops before anything else looks at it (identifier width ...).
    virtual bool vDropReceived(const PASSTHRU_MSG&) { return false; }
    // The connect flags the device is given (the K-line classes pass only their own two bits).
    virtual uint32_t vDeviceFlags(uint32_t flags) const { return flags; }
    // A message of a start-repeat request (0: the message, 1: mask, 2: pattern).
    virtual bool vIsRepeatMsgValid(const PASSTHRU_MSG& msg, uint32_t index);
    // Whether an accepted SET_CONFIG pair goes on to the device.
    virtual bool vForwardParam(const ParamRule& rule, uint32_t) { return rule.forwarded; }
    // An indication record of the profile's list, on the reader thread, before it is queued.
    virtual void vOnIndication(const PASSTHRU_MSG&) {}

    void vOnReceive(const PASSTHRU_MSG& msg) HX_REQUIRES(receiveGate_) override;

    void log(const char* function, uint32_t severity, const char* format, ...) const HX_PRINTF_FORMAT(4, 5);
    uint32_t storedParam(uint32_t id) const;

private:
    uint32_t checkMsgProtocol(const PASSTHRU_MSG& msg, const char* function) const;
    uint32_t getConfig(void* input);
    uint32_t setConfig(void* input);
    uint32_t startRepeat(void* input, void* output);

    const BusProfile& profile_;
    std::atomic<bool> loopback_{false};   // read by the reader thread
    std::map<uint32_t, uint32_t> params_; // the class's other values; the application's thread only
};

} // namespace hx::passthru
