#pragma once
// The sets a channel owns besides its queues: message filters, periodic messages, repeated
// messages and the list of logical channels opened over it. The channel base creates them through
// the factories of ChannelSetFactories and drives them through these interfaces; the sets themselves
// are separate components.
#include <cstdint>
#include <functional>
#include <memory>

#include "hx/passthru/channels/channel_descriptor.h"
#include "hx/passthru/j2534.h"

namespace hx::passthru {

class CDeviceBase;
class DebugLog;

class IFilterSet {
public:
    virtual ~IFilterSet() = default;
    virtual uint32_t startFilter(uint32_t type, const PASSTHRU_MSG* mask, const PASSTHRU_MSG* pattern,
                                 const PASSTHRU_MSG* flowControl, uint32_t* filterId) = 0;
    virtual uint32_t stopFilter(uint32_t filterId) = 0;
    virtual void stopAll() = 0;
    // Runs on the device reader thread for every received frame.
    virtual bool isMsgRequired(const PASSTHRU_MSG& msg, bool usePass, bool useBlock, bool useFlowControl) = 0;
};

class IPeriodicSet {
public:
    virtual ~IPeriodicSet() = default;
    virtual uint32_t start(const PASSTHRU_MSG* msg, uint32_t* msgId, uint32_t intervalMs) = 0;
    virtual uint32_t start(const PASSTHRU_MSG* msg, uint32_t* msgId, uint32_t intervalMs,
                           uint32_t channelId) = 0;
    virtual uint32_t stop(uint32_t msgId) = 0;
    virtual uint32_t stop(uint32_t msgId, uint32_t protocolId, uint32_t channelId) = 0;
    virtual void stopAll() = 0;
};

class IRepeatSet {
public:
    virtual ~IRepeatSet() = default;
    virtual uint32_t start(uint32_t intervalMs, uint32_t condition, const PASSTHRU_MSG* msg,
                           const PASSTHRU_MSG* mask, const PASSTHRU_MSG* pattern, uint32_t* repeatId) = 0;
    virtual uint32_t query(uint32_t repeatId, uint32_t* status) = 0;
    virtual uint32_t stop(uint32_t repeatId) = 0;
    virtual uint32_t stopAll() = 0;
    // Runs on the device reader thread for every received frame.
    virtual void compareMsg(const PASSTHRU_MSG& msg) = 0;
};

class ILogicalChannelList {
public:
    virtual ~ILogicalChannelList() = default;
    virtual uint32_t createRecord(const ISO15765_CHANNEL_DESCRIPTOR* descriptor, uint32_t logicalProtocol,
                                  uint32_t channelId) = 0;
    virtual uint32_t removeRecord(uint32_t channelId) = 0;
    virtual bool holds(uint32_t channelId) const = 0;
    virtual uint32_t firstLogicalChannel() const = 0; // 0 when none
    virtual bool full() const = 0;
    virtual uint32_t ioctl(uint32_t ioctlId, void* input, void* output, uint32_t logicalChannelId) = 0;
};

// What a set is created for: the owning channel's device, device channel and the library's log.
struct ChannelSetContext {
    CDeviceBase* device = nullptr;
    uint32_t deviceChannel = 0;
    DebugLog* log = nullptr;
};

// Creators of the sets. A creator that returns null reports a failed creation; a missing creator
// means the library has no such set.
struct ChannelSetFactories {
    std::function<std::unique_ptr<IFilterSet>(const ChannelSetContext&)> filters;
    std::function<std::unique_ptr<IPeriodicSet>(const ChannelSetContext&)> periodic;
    std::function<std::unique_ptr<IRepeatSet>(const ChannelSetContext&, IPeriodicSet&)> repeat;
    std::function<std::unique_ptr<ILogicalChannelList>(const ChannelSetContext&, IPeriodicSet*)>
        logicalChannels;
};

} // namespace hx::passthru
