#pragma once
// The base of every pass-thru channel: its receive and transmit queues, its record in the write
// pump, the timed read, the connect and disconnect sequence against the device, and the sets it
// owns (filters, periodic and repeated messages, logical channels).
//
// Bus classes derive from it, check what is particular to their bus and call the base operation.
// A class that overrides vOnReceive must call vDisconnect in its own destructor while the channel
// is connected: the device may deliver frames until the channel is disconnected.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "hx/passthru/channels/channel_descriptor.h"
#include "hx/passthru/channels/channel_log.h"
#include "hx/passthru/channels/channel_sets.h"
#include "hx/passthru/channels/message_queue.h"
#include "hx/passthru/channels/transmit_tracker.h"
#include "hx/passthru/device/device_base.h"
#include "hx/passthru/j2534.h"
#include "hx/platform/mutex.h"
#include "hx/platform/printf_format.h"

namespace hx::passthru {

class CReceiveEndpoint;
class CWritePump;
class DebugLog;
class DataLog;

// What every channel is constructed with.
struct ChannelContext {
    CDeviceBase* device = nullptr;
    DebugLog* debugLog = nullptr; // may be null
    DataLog* dataLog = nullptr;   // may be null
    uint32_t defaultBaudRate = 0; // the CANDefaultBaudRate setting, 0 when absent
    CWritePump* pump = nullptr;   // null: the library's pump
    const ChannelSetFactories* sets =
        nullptr;                    // null: the channel has no filter, periodic, repeat or logical sets
    bool insideTraceKeeper = false; // the library runs inside the bus-recording program
};

class CProtocolBase {
public:
    explicit CProtocolBase(const ChannelContext& context);
    virtual ~CProtocolBase();
    CProtocolBase(const CProtocolBase&) = delete;
    CProtocolBase& operator=(const CProtocolBase&) = delete;

    // Null callback: frames go to vOnReceive of this object.
    virtual uint32_t vConnect(uint32_t protocolId, uint32_t flags, uint32_t baudRate, uint32_t connector,
                              uint32_t numResources, const uint32_t* resources, DeviceRxCallback callback,
                              void* callbackContext, uint32_t extra);
    virtual uint32_t vLogicalChannelFlowControl(const ISO15765_CHANNEL_DESCRIPTOR* descriptor);
    // *channelId is the logical channel's ID, already given by the channel table.
    virtual uint32_t vLogicalChannelConnect(const ISO15765_CHANNEL_DESCRIPTOR* descriptor,
                                            uint32_t logicalProtocol, uint32_t* channelId);
    virtual uint32_t vLogicalChannelDisConnect(uint32_t channelId);
    virtual uint32_t vReadMsgs(PASSTHRU_MSG* msgs, uint32_t* count, uint32_t timeoutMs);
    virtual uint32_t vIoctl(uint32_t ioctlId, void* input, void* output);
    virtual uint32_t vIoctl(uint32_t ioctlId, void* input, void* output, uint32_t logicalChannelId);
    virtual uint32_t vDisconnect(bool force);
    // Timeout 0 queues and returns; otherwise each message is waited for until the device took it.
    virtual uint32_t vWriteMsgs(PASSTHRU_MSG* msgs, uint32_t* count, uint32_t timeoutMs);
    virtual uint32_t vStartPeriodicMsg(const PASSTHRU_MSG* msg, uint32_t* msgId, uint32_t intervalMs);
    virtual uint32_t vStartPeriodicMsg(const PASSTHRU_MSG* msg, uint32_t* msgId, uint32_t intervalMs,
                                       uint32_t channelId);
    virtual uint32_t vStopPeriodicMsg(uint32_t msgId);
    virtual uint32_t vStopPeriodicMsg(uint32_t msgId, uint32_t protocolId, uint32_t channelId);
    virtual uint32_t vStartMsgFilter(uint32_t type, const PASSTHRU_MSG* mask, const PASSTHRU_MSG* pattern,
                                     const PASSTHRU_MSG* flowControl, uint32_t* filterId);
    virtual uint32_t vStopMsgFilter(uint32_t filterId);

    // The receive callback handed to the device; context is the channel.
    static void ReceiveCallback(PASSTHRU_MSG* msg, void* context);

    bool isConnected() const;
    // Received messages are waiting to be read. A new arrival raises CReceiveSignal::shared().
    bool hasReceivedMessages() const;
    uint32_t connectFlags() const { return connectFlags_; }
    uint32_t deviceChannel() const { return deviceChannel_; }
    uint32_t protocolId() const { return protocolId_; }
    uint32_t baudRate() const { return baudRate_; }
    uint32_t connector() const { return connector_; }
    const std::vector<uint32_t>& resources() const { return resources_; }
    const ISO15765_CHANNEL_DESCRIPTOR& flowControl() const { return flowControl_; }
    CDeviceBase* device() const { return context_.device; }

    // For the application's thread (under the call lock), which alone replaces the sets.
    IFilterSet* filterSet() const;
    IPeriodicSet* periodicSet() const { return periodic_.get(); }
    IRepeatSet* repeatSet() const;
    ILogicalChannelList* logicalChannels() const { return logical_.get(); }

protected:
    // Runs on the device reader thread for every frame of this channel, while the channel is
    // connected, with the receive gate held. The default writes the data log, lets the repeat set
    // see the frame and queues a copy when the filter set asks for it.
    virtual void vOnReceive(const PASSTHRU_MSG& msg) HX_REQUIRES(receiveGate_);
    // Filter decision for a received frame; without a filter set nothing is queued.
    virtual bool vIsMsgRequired(const PASSTHRU_MSG& msg) HX_REQUIRES(receiveGate_);
    // Data-log record of a received frame; bus classes know how to describe their frames.
    virtual void vLogReceived(const PASSTHRU_MSG& msg);
    // What vOnReceive uses (the gate held): stores a copy in the receive queue, offers the frame
    // to the repeat set as a possible response, asks the filter set (pass and block filters).
    bool storeReceived(const PASSTHRU_MSG& msg) HX_REQUIRES(receiveGate_);
    void offerToRepeatSet(const PASSTHRU_MSG& msg) HX_REQUIRES(receiveGate_);
    bool hasFilterSet() const HX_REQUIRES(receiveGate_) { return filters_ != nullptr; }
    bool filtersPass(const PASSTHRU_MSG& msg) HX_REQUIRES(receiveGate_);

    // Queue and set operations the bus classes' ioctls use.
    uint32_t clearTransmitQueue();
    uint32_t clearReceiveQueue();
    void destroyFilterSet();
    // Stops every periodic message. The repeats, which send through the periodic set, are stopped and
    // their set destroyed first; the emptied periodic set stays, since the logical channels use it.
    void clearPeriodicSet();
    void setBaudRate(uint32_t rate) { baudRate_ = rate; }

    const ChannelContext& context() const { return context_; }
    DebugLog* debugLog() const { return context_.debugLog; }
    void log(const char* function, uint32_t severity, const char* format, ...) HX_PRINTF_FORMAT(4, 5);
    // Logs "Start" now and "returned 0x%02X" through returned() at the end of the operation.
    ChannelCallLog callLog(const char* function) const;
    // Stores "ProtocolBase : <text>" as the last error and returns ERR_FAILED through the call's log.
    static uint32_t failed(const ChannelCallLog& call, const char* text);
    // The same for code outside a logged operation.
    uint32_t failed(const char* function, const char* text);

private:
    struct TransmitSide {
        std::shared_ptr<CMessageQueue> queue;
        std::shared_ptr<CTransmitTracker> tracker;
    };

    CWritePump& pump() const;
    ChannelSetContext setContext() const;
    std::shared_ptr<CMessageQueue> receiveQueue() const;
    TransmitSide transmitSide() const;
    uint32_t ioctlRepeatMsg(uint32_t ioctlId, void* input, void* output);
    uint32_t createPeriodicSetIfMissing();
    uint32_t registerWithPump();
    // Takes the sets out of the reach of the reader thread, then stops and destroys them.
    void destroySets();
    void dropQueues();
    // The device no longer reaches this channel; slotFreed false keeps the endpoint for the slot.
    void releaseEndpoint(bool slotFreed);
    // Everything the host keeps for a connection goes; the channel is disconnected afterwards.
    void tearDownConnection(bool slotFreed);

    ChannelContext context_;
    std::shared_ptr<CReceiveEndpoint> endpoint_;

protected:
    // Guards what the reader thread uses: the receive queue and the sets it consults. Never held
    // across a device request (the reader would wait for the reply it has to read).
    mutable platform::Mutex receiveGate_;

private:
    std::shared_ptr<CMessageQueue> rxQueue_ HX_GUARDED_BY(receiveGate_);
    std::unique_ptr<IFilterSet> filters_ HX_GUARDED_BY(receiveGate_);
    std::unique_ptr<IRepeatSet> repeat_ HX_GUARDED_BY(receiveGate_);

    // Guards the transmit side against a disconnect while a waited write runs on another thread.
    mutable platform::Mutex transmitGate_;
    std::shared_ptr<CMessageQueue> txQueue_ HX_GUARDED_BY(transmitGate_);
    std::shared_ptr<CTransmitTracker> tracker_ HX_GUARDED_BY(transmitGate_);
    std::unique_ptr<IPeriodicSet> periodic_;
    std::unique_ptr<ILogicalChannelList> logical_;

    std::atomic<bool> connected_{false};
    uint32_t connectFlags_ = 0;
    uint32_t deviceChannel_ = 0;
    uint32_t pumpKey_ = 0;
    uint32_t baudRate_ = 0;
    uint32_t protocolId_ = 0;
    uint32_t connector_ = 0;
    std::vector<uint32_t> resources_;
    ISO15765_CHANNEL_DESCRIPTOR flowControl_{};
};

} // namespace hx::passthru
