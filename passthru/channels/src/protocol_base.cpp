#include "hx/passthru/channels/protocol_base.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <new>

#include "hx/passthru/channels/receive_endpoint.h"
#include "hx/passthru/channels/receive_signal.h"
#include "hx/passthru/channels/write_pump.h"
#include "hx/passthru/debug_log.h"
#include "hx/passthru/last_error.h"
#include "hx/platform/clock.h"

namespace hx::passthru {

namespace {

constexpr const char* kSource = "ProtocolBase.cpp";
// Pause between the messages of a batch queued without a time-out.
constexpr uint32_t kUnwaitedBatchPauseMs = 50;

using Clock = std::chrono::steady_clock;

uint32_t millisLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

// What the caller's buffer can take of a message.
uint32_t capacityOf(const PASSTHRU_MSG& msg) {
    return msg.DataBuffer == nullptr ? 0 : msg.DataBufferSize;
}

} // namespace

CProtocolBase::CProtocolBase(const ChannelContext& context)
    : context_(context), baudRate_(context.defaultBaudRate) {
    log("CProtocolBase()", kSeverityComment, "Start");
    log("CProtocolBase()", kSeverityComment, "End");
}

CProtocolBase::~CProtocolBase() {
    log("~CProtocolBase()", kSeverityComment, "Start");
    if (connected_ && CProtocolBase::vDisconnect(true) != STATUS_NOERROR) {
        log("~CProtocolBase()", kSeverityError, "vDisconnect() failed");
    }
    destroySets();
    log("~CProtocolBase()", kSeverityComment, "End");
}

void CProtocolBase::log(const char* function, uint32_t severity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeDebugV(context_.debugLog, kSource, function, severity, format, args);
    va_end(args);
}

ChannelCallLog CProtocolBase::callLog(const char* function) const {
    return {ChannelLogSink{context_.debugLog, kSource}, function};
}

uint32_t CProtocolBase::failed(const ChannelCallLog& call, const char* text) {
    setLastErrorText("ProtocolBase : %s", text);
    return call.returned(ERR_FAILED);
}

uint32_t CProtocolBase::failed(const char* function, const char* text) {
    setLastErrorText("ProtocolBase : %s", text);
    return logReturnedTo(context_.debugLog, kSource, function, ERR_FAILED);
}

CWritePump& CProtocolBase::pump() const {
    return context_.pump != nullptr ? *context_.pump : CWritePump::shared();
}

ChannelSetContext CProtocolBase::setContext() const {
    return ChannelSetContext{context_.device, deviceChannel_, context_.debugLog};
}

bool CProtocolBase::isConnected() const {
    return connected_;
}

bool CProtocolBase::hasReceivedMessages() const {
    std::shared_ptr<CMessageQueue> rx = receiveQueue();
    return rx && !rx->isEmpty();
}

std::shared_ptr<CMessageQueue> CProtocolBase::receiveQueue() const {
    platform::MutexLock gate(receiveGate_);
    return rxQueue_;
}

CProtocolBase::TransmitSide CProtocolBase::transmitSide() const {
    platform::MutexLock gate(transmitGate_);
    return {txQueue_, tracker_};
}

// ---- connect and disconnect ----------------------------------------------------------------------

uint32_t CProtocolBase::registerWithPump() {
    const TransmitSide tx = transmitSide();
    std::optional<uint32_t> key =
        pump().add(PumpRecord{tx.queue, context_.device, tx.tracker, deviceChannel_, context_.debugLog});
    if (!key) {
        return ERR_FAILED;
    }
    pumpKey_ = *key;
    return STATUS_NOERROR;
}

void CProtocolBase::dropQueues() {
    {
        platform::MutexLock gate(receiveGate_);
        rxQueue_.reset();
    }
    platform::MutexLock gate(transmitGate_);
    txQueue_.reset();
    tracker_.reset();
}

void CProtocolBase::releaseEndpoint(bool slotFreed) {
    if (!endpoint_) {
        return;
    }
    endpoint_->detach();
    if (!slotFreed) {
        CReceiveEndpoint::keepForStaleSlot(std::move(endpoint_));
    }
    endpoint_.reset();
}

void CProtocolBase::tearDownConnection(bool slotFreed) {
    if (const TransmitSide tx = transmitSide(); tx.tracker) {
        tx.tracker->close();
    }
    releaseEndpoint(slotFreed);
    destroySets();
    pump().stopIfUnused(context_.debugLog);
    dropQueues();
    connected_ = false;
    connectFlags_ = 0;
    deviceChannel_ = 0;
    protocolId_ = 0;
    pumpKey_ = 0;
}

uint32_t CProtocolBase::vConnect(uint32_t protocolId, uint32_t flags, uint32_t baudRate, uint32_t connector,
                                 uint32_t numResources, const uint32_t* resources, DeviceRxCallback callback,
                                 void* callbackContext, uint32_t extra) {
    const ChannelCallLog call = callLog("vConnect()");
    if (context_.device == nullptr) {
        return call.returned(ERR_INVALID_DEVICE_ID);
    }
    if (connected_) {
        return call.returned(ERR_CHANNEL_IN_USE);
    }
    destroySets();

    try {
        auto rx = std::make_shared<CMessageQueue>();
        {
            platform::MutexLock gate(transmitGate_);
            txQueue_ = std::make_shared<CMessageQueue>();
            tracker_ = std::make_shared<CTransmitTracker>();
        }
        if (callback == nullptr) {
            callback = &CProtocolBase::ReceiveCallback;
            callbackContext = this;
        }
        endpoint_ = std::make_shared<CReceiveEndpoint>(callback, callbackContext);
        // Frames may arrive before the device call below returns.
        platform::MutexLock gate(receiveGate_);
        rxQueue_ = std::move(rx);
    } catch (const std::bad_alloc&) {
        dropQueues();
        endpoint_.reset();
        return failed(call, "Buffer cannot be created");
    }

    uint32_t channel = 0;
    const uint32_t status =
        context_.device->vConnectProtocol(protocolId, flags, baudRate, connector, numResources, resources,
                                          &CReceiveEndpoint::Deliver, endpoint_.get(), &channel, extra);
    if (status != STATUS_NOERROR) {
        dropQueues();
        endpoint_.reset();
        return call.returned(status);
    }
    deviceChannel_ = channel;

    // Undoes the device connection and the queues when a later step fails.
    const auto rollBack = [&](bool registered) {
        if (registered) {
            pump().remove(pumpKey_, context_.debugLog);
        }
        const bool slotFreed = context_.device->vDisconnectProtocol(deviceChannel_) == STATUS_NOERROR;
        tearDownConnection(slotFreed);
    };

    if (registerWithPump() != STATUS_NOERROR) {
        rollBack(false);
        return failed(call, "Failed to Add Buffer");
    }
    if (!pump().start(context_.debugLog)) {
        rollBack(true);
        return failed(call, "Failed to start Write Pump");
    }
    if (createPeriodicSetIfMissing() != STATUS_NOERROR) {
        rollBack(true);
        return failed(call, "Unable to Create Periodic");
    }
    if (context_.sets != nullptr && context_.sets->logicalChannels) {
        logical_ = context_.sets->logicalChannels(setContext(), periodic_.get());
        if (!logical_) {
            rollBack(true);
            return failed(call, "Unable to Create Logical Channel");
        }
    }

    connectFlags_ = flags;
    protocolId_ = protocolId;
    connector_ = connector;
    resources_.clear();
    if (resources != nullptr) {
        resources_.assign(resources, resources + numResources);
    }
    connected_ = true;
    return call.returned(STATUS_NOERROR);
}

uint32_t CProtocolBase::vDisconnect(bool force) {
    const ChannelCallLog call = callLog("vDisconnect()");
    if (!connected_) {
        return failed(call, "Protocol never connected");
    }
    // What is queued is dropped, also when the device then refuses to let go of the channel.
    clearTransmitQueue();
    // The pump must be done with this channel before the device frees its slot. A device write that
    // does not return in time is left behind: the record shares what it uses.
    if (pump().remove(pumpKey_, context_.debugLog) == PumpRemoval::LockTimeout && !force) {
        return failed(call, "Failed to Delete item from Database");
    }
    const uint32_t status = context_.device->vDisconnectProtocol(deviceChannel_);
    if (status != STATUS_NOERROR && !force) {
        // The channel stays connected and usable: give it back to the pump. If even that fails,
        // nothing would ever send its messages, so the host lets go of the channel.
        if (registerWithPump() != STATUS_NOERROR) {
            tearDownConnection(false);
        }
        return call.returned(status);
    }
    tearDownConnection(status == STATUS_NOERROR);
    return call.returned(STATUS_NOERROR);
}

void CProtocolBase::destroySets() {
    std::unique_ptr<IFilterSet> filters;
    std::unique_ptr<IRepeatSet> repeat;
    {
        platform::MutexLock gate(receiveGate_);
        filters = std::move(filters_);
        repeat = std::move(repeat_);
    }
    // Outside the gate: stopping talks to the device, whose reader thread may be waiting for it.
    if (filters) {
        filters->stopAll();
    }
    logical_.reset();
    // The repeat set sends through the periodic set, so it goes first.
    if (repeat) {
        repeat->stopAll();
        repeat.reset();
    }
    if (periodic_) {
        periodic_->stopAll();
        periodic_.reset();
    }
}

void CProtocolBase::destroyFilterSet() {
    std::unique_ptr<IFilterSet> filters;
    {
        platform::MutexLock gate(receiveGate_);
        filters = std::move(filters_);
    }
    if (filters) {
        filters->stopAll();
    }
}

void CProtocolBase::clearPeriodicSet() {
    std::unique_ptr<IRepeatSet> repeat;
    {
        platform::MutexLock gate(receiveGate_);
        repeat = std::move(repeat_);
    }
    if (repeat) {
        repeat->stopAll();
        repeat.reset();
    }
    if (periodic_) {
        periodic_->stopAll();
    }
}

uint32_t CProtocolBase::createPeriodicSetIfMissing() {
    if (periodic_ || context_.sets == nullptr || !context_.sets->periodic) {
        return STATUS_NOERROR;
    }
    periodic_ = context_.sets->periodic(setContext());
    return periodic_ ? STATUS_NOERROR : ERR_FAILED;
}

// ---- receive -------------------------------------------------------------------------------------

void CProtocolBase::ReceiveCallback(PASSTHRU_MSG* msg, void* context) {
    auto* channel = static_cast<CProtocolBase*>(context);
    if (msg == nullptr || channel == nullptr) {
        return;
    }
    platform::MutexLock gate(channel->receiveGate_);
    if (channel->rxQueue_) {
        channel->vOnReceive(*msg);
    }
}

void CProtocolBase::vOnReceive(const PASSTHRU_MSG& msg) {
    vLogReceived(msg);
    offerToRepeatSet(msg);
    if (vIsMsgRequired(msg)) {
        storeReceived(msg);
    }
}

bool CProtocolBase::vIsMsgRequired(const PASSTHRU_MSG& msg) {
    return filtersPass(msg);
}

void CProtocolBase::offerToRepeatSet(const PASSTHRU_MSG& msg) {
    if (repeat_) {
        repeat_->compareMsg(msg);
    }
}

bool CProtocolBase::filtersPass(const PASSTHRU_MSG& msg) {
    return filters_ && filters_->isMsgRequired(msg, true, true, false);
}

IFilterSet* CProtocolBase::filterSet() const {
    platform::MutexLock gate(receiveGate_);
    return filters_.get();
}

IRepeatSet* CProtocolBase::repeatSet() const {
    platform::MutexLock gate(receiveGate_);
    return repeat_.get();
}

void CProtocolBase::vLogReceived(const PASSTHRU_MSG&) {}

bool CProtocolBase::storeReceived(const PASSTHRU_MSG& msg) {
    // Called with the gate held (inside vOnReceive).
    if (!rxQueue_) {
        return false;
    }
    const QueueStatus status = rxQueue_->write(msg).status;
    if (status != QueueStatus::Ok) {
        log("ReceiveCallback()", kSeverityError, "Circular Buffer Error");
        return false;
    }
    CReceiveSignal::shared().notify();
    return true;
}

// ---- read ----------------------------------------------------------------------------------------

uint32_t CProtocolBase::vReadMsgs(PASSTHRU_MSG* msgs, uint32_t* count, uint32_t timeoutMs) {
    const ChannelCallLog call = callLog("vReadMsgs()");
    if (count == nullptr) {
        return call.returned(ERR_NULL_PARAMETER);
    }
    const uint32_t wanted = *count;
    *count = 0;
    std::shared_ptr<CMessageQueue> rx = receiveQueue();
    if (!rx) {
        return failed(call, "Circular Buffer Error");
    }
    if (msgs == nullptr) {
        return failed(call, "Buffer supplied is not big enough");
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool overflowed = false;
    uint32_t taken = 0;
    for (;;) {
        const QueueReadResult batch = rx->read(msgs + taken, wanted - taken);
        if (batch.status != QueueStatus::Ok) {
            return failed(call, "Circular Buffer Error");
        }
        overflowed = overflowed || batch.overflowed;
        if (batch.taken > 0 && capacityOf(msgs[taken]) < msgs[taken].DataSize) {
            *count = taken + batch.taken;
            return call.returned(ERR_BUFFER_TOO_SMALL);
        }
        taken += batch.taken;
        *count = taken;
        if (taken >= wanted || Clock::now() >= deadline) {
            break;
        }
        rx->waitForData(deadline);
    }
    if (overflowed) {
        return call.returned(ERR_BUFFER_OVERFLOW);
    }
    if (taken < wanted && taken == 0) {
        return call.returned(ERR_BUFFER_EMPTY);
    }
    return call.returned(STATUS_NOERROR);
}

uint32_t CProtocolBase::clearReceiveQueue() {
    std::shared_ptr<CMessageQueue> rx = receiveQueue();
    if (!rx || !rx->clear()) {
        return failed("clearReceiveQueue()", "Circular Buffer Error");
    }
    return STATUS_NOERROR;
}

// ---- write ---------------------------------------------------------------------------------------

uint32_t CProtocolBase::clearTransmitQueue() {
    const TransmitSide tx = transmitSide();
    if (!tx.queue) {
        return failed("clearTransmitQueue()", "Circular buffer error");
    }
    const std::optional<uint64_t> lastSequence = tx.queue->clear();
    if (!lastSequence) {
        return failed("clearTransmitQueue()", "Circular buffer error");
    }
    tx.tracker->discarded(*lastSequence);
    return STATUS_NOERROR;
}

uint32_t CProtocolBase::vWriteMsgs(PASSTHRU_MSG* msgs, uint32_t* count, uint32_t timeoutMs) {
    const ChannelCallLog call = callLog("vWriteMsgs()");
    if (count == nullptr) {
        return call.returned(ERR_NULL_PARAMETER);
    }
    const uint32_t wanted = *count;
    *count = 0;
    // Copies: a disconnect on another thread may drop the channel's own references meanwhile.
    const TransmitSide tx = transmitSide();
    if (!connected_ || !tx.queue) {
        return failed(call, "Referenced Data not found");
    }
    CMessageQueue& queue = *tx.queue;
    CTransmitTracker& tracker = *tx.tracker;
    const bool waits = timeoutMs != 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (uint32_t i = 0; i < wanted; ++i) {
        if (waits) {
            // Messages queued earlier without a wait go out first.
            const CTransmitTracker::Outcome earlier = tracker.waitAllSent(deadline);
            if (earlier == CTransmitTracker::Outcome::TimedOut) {
                return call.returned(ERR_TIMEOUT);
            }
            if (earlier == CTransmitTracker::Outcome::Dropped) {
                return failed(call, "Waiting for buffer empty");
            }
        }
        if (queue.isFull()) {
            return call.returned(ERR_BUFFER_FULL);
        }
        if (msgs == nullptr) {
            return failed(call, "Buffer supplied is not big enough");
        }
        PASSTHRU_MSG& msg = msgs[i];
        if (msg.DataSize > capacityOf(msg)) {
            return call.returned(ERR_INVALID_MSG);
        }
        // These two fields of the stored copy tell the device write whether the sender waits.
        msg.Timestamp = waits ? millisLeft(deadline) : 0;
        msg.RxStatus = waits ? 0 : 1;
        const QueueWriteResult stored = queue.write(msg);
        if (stored.status != QueueStatus::Ok) {
            return failed(call, "Circular buffer error");
        }
        tracker.queued(stored.sequence);
        pump().dataReady();
        if (waits) {
            const CTransmitTracker::Wait wait = tracker.waitSent(stored.sequence, deadline);
            if (wait.outcome == CTransmitTracker::Outcome::TimedOut) {
                return call.returned(ERR_TIMEOUT);
            }
            if (wait.outcome == CTransmitTracker::Outcome::Dropped) {
                return failed(call, "Wait for msg. pending failed");
            }
            if (wait.result != STATUS_NOERROR) {
                return call.returned(wait.result);
            }
        }
        *count = i + 1;
        if (!waits && i + 1 < wanted) {
            platform::sleepMillis(kUnwaitedBatchPauseMs);
        }
    }
    return call.returned(STATUS_NOERROR);
}

// ---- ioctl ---------------------------------------------------------------------------------------

uint32_t CProtocolBase::ioctlRepeatMsg(uint32_t ioctlId, void* input, void* output) {
    constexpr const char* fn = "IoctlRepeatMsg()";
    uint32_t status = STATUS_NOERROR;
    if (input == nullptr || (output == nullptr && ioctlId != STOP_REPEAT_MESSAGE)) {
        status = ERR_NULL_PARAMETER;
    } else if (ioctlId == START_REPEAT_MESSAGE) {
        if (!connected_) {
            return failed(fn, "Protocol never connected");
        }
        if (createPeriodicSetIfMissing() != STATUS_NOERROR || !periodic_) {
            return failed(fn, "Unable to Create Periodic");
        }
        // Only this (the application's) thread replaces the set; the gate is taken for the reader's
        // sake and never held across the request, which talks to the device.
        IRepeatSet* repeat = repeatSet();
        if (repeat == nullptr) {
            std::unique_ptr<IRepeatSet> created;
            if (context_.sets != nullptr && context_.sets->repeat) {
                created = context_.sets->repeat(setContext(), *periodic_);
            }
            if (!created) {
                return failed(fn, "Unable to Create Repeat Msg");
            }
            repeat = created.get();
            platform::MutexLock gate(receiveGate_);
            repeat_ = std::move(created);
        }
        auto* setup = static_cast<REPEAT_MSG_SETUP*>(input);
        status =
            repeat->start(setup->TimeInterval, setup->Condition, &setup->RepeatMsgData[0],
                          &setup->RepeatMsgData[1], &setup->RepeatMsgData[2], static_cast<uint32_t*>(output));
    } else if (IRepeatSet* repeat = repeatSet(); !periodic_ || repeat == nullptr) {
        status = ERR_INVALID_MSG_ID;
    } else if (ioctlId == QUERY_REPEAT_MESSAGE) {
        status = repeat->query(*static_cast<const uint32_t*>(input), static_cast<uint32_t*>(output));
    } else {
        status = repeat->stop(*static_cast<const uint32_t*>(input));
    }
    if (status != STATUS_NOERROR) {
        setLastErrorText("ProtocolBase : Repeat message failed ");
        return logReturnedTo(context_.debugLog, kSource, fn, status);
    }
    return status;
}

uint32_t CProtocolBase::vIoctl(uint32_t ioctlId, void* input, void* output) {
    const ChannelCallLog call = callLog("vIoctl()");
    if (ioctlId >= START_REPEAT_MESSAGE && ioctlId <= STOP_REPEAT_MESSAGE) {
        return call.returned(ioctlRepeatMsg(ioctlId, input, output));
    }
    if (!connected_) {
        return failed(call, "Protocol never connected");
    }
    return call.returned(context_.device->vIoctl(deviceChannel_, ioctlId, input, output));
}

uint32_t CProtocolBase::vIoctl(uint32_t ioctlId, void* input, void* output, uint32_t logicalChannelId) {
    const ChannelCallLog call = callLog("vIoctl()");
    if (ioctlId >= START_REPEAT_MESSAGE && ioctlId <= STOP_REPEAT_MESSAGE) {
        return call.returned(ioctlRepeatMsg(ioctlId, input, output));
    }
    if (!logical_) {
        return call.returned(ERR_INVALID_CHANNEL_ID);
    }
    return call.returned(logical_->ioctl(ioctlId, input, output, logicalChannelId));
}

// ---- logical channels ----------------------------------------------------------------------------

uint32_t CProtocolBase::vLogicalChannelFlowControl(const ISO15765_CHANNEL_DESCRIPTOR* descriptor) {
    const ChannelCallLog call = callLog("vLogicalChannelFlowControl()");
    if (descriptor == nullptr) {
        return call.returned(ERR_NULL_PARAMETER);
    }
    flowControl_ = *descriptor;
    return call.returned(STATUS_NOERROR);
}

uint32_t CProtocolBase::vLogicalChannelConnect(const ISO15765_CHANNEL_DESCRIPTOR* descriptor,
                                               uint32_t logicalProtocol, uint32_t* channelId) {
    const ChannelCallLog call = callLog("vLogicalChannelConnect()");
    if (channelId == nullptr) {
        return call.returned(ERR_NULL_PARAMETER);
    }
    if (!logical_) {
        if (connected_ && context_.sets != nullptr && context_.sets->logicalChannels) {
            logical_ = context_.sets->logicalChannels(setContext(), periodic_.get());
        }
        if (!logical_) {
            return failed(call, "Unable to Create Logical Channel");
        }
    }
    const uint32_t status = logical_->createRecord(descriptor, logicalProtocol, *channelId);
    if (status == STATUS_NOERROR) {
        log(call.function(), kSeverityComment, "returned 0x%02X *pulChannelID %lu", 0u,
            static_cast<unsigned long>(*channelId));
        return status;
    }
    return call.returned(status);
}

uint32_t CProtocolBase::vLogicalChannelDisConnect(uint32_t channelId) {
    const ChannelCallLog call = callLog("vLogicalChannelDisConnect()");
    log(call.function(), kSeverityData, "ulChannelID=%u", static_cast<unsigned>(channelId));
    if (!logical_) {
        return call.returned(ERR_INVALID_CHANNEL_ID);
    }
    return call.returned(logical_->removeRecord(channelId));
}

// ---- periodic messages and filters ---------------------------------------------------------------

uint32_t CProtocolBase::vStartPeriodicMsg(const PASSTHRU_MSG* msg, uint32_t* msgId, uint32_t intervalMs) {
    const ChannelCallLog call = callLog("vStartPeriodicMsg()");
    if (!connected_) {
        return failed(call, "Protocol never connected");
    }
    if (createPeriodicSetIfMissing() != STATUS_NOERROR || !periodic_) {
        return failed(call, "Unable to Create Periodic");
    }
    return call.returned(periodic_->start(msg, msgId, intervalMs));
}

uint32_t CProtocolBase::vStartPeriodicMsg(const PASSTHRU_MSG* msg, uint32_t* msgId, uint32_t intervalMs,
                                          uint32_t channelId) {
    const ChannelCallLog call = callLog("vStartPeriodicMsg()");
    if (!connected_) {
        return failed(call, "Protocol never connected");
    }
    if (createPeriodicSetIfMissing() != STATUS_NOERROR || !periodic_) {
        return failed(call, "Unable to Create Periodic");
    }
    return call.returned(periodic_->start(msg, msgId, intervalMs, channelId));
}

uint32_t CProtocolBase::vStopPeriodicMsg(uint32_t msgId) {
    const ChannelCallLog call = callLog("vStopPeriodicMsg()");
    if (!periodic_) {
        return call.returned(ERR_INVALID_MSG_ID);
    }
    return call.returned(periodic_->stop(msgId));
}

uint32_t CProtocolBase::vStopPeriodicMsg(uint32_t msgId, uint32_t protocolId, uint32_t channelId) {
    const ChannelCallLog call = callLog("vStopPeriodicMsg()");
    if (!periodic_) {
        return call.returned(ERR_INVALID_MSG_ID);
    }
    return call.returned(periodic_->stop(msgId, protocolId, channelId));
}

uint32_t CProtocolBase::vStartMsgFilter(uint32_t type, const PASSTHRU_MSG* mask, const PASSTHRU_MSG* pattern,
                                        const PASSTHRU_MSG* flowControl, uint32_t* filterId) {
    const ChannelCallLog call = callLog("vStartMsgFilter()");
    if (!connected_) {
        return failed(call, "Protocol never connected");
    }
    IFilterSet* filters = filterSet();
    if (filters == nullptr) {
        std::unique_ptr<IFilterSet> created;
        if (context_.sets != nullptr && context_.sets->filters) {
            created = context_.sets->filters(setContext());
        }
        if (!created) {
            return failed(call, "Unable to Create Filter");
        }
        filters = created.get();
        platform::MutexLock gate(receiveGate_);
        filters_ = std::move(created);
    }
    // Outside the gate: the request talks to the device, whose reader thread needs the gate.
    return call.returned(filters->startFilter(type, mask, pattern, flowControl, filterId));
}

uint32_t CProtocolBase::vStopMsgFilter(uint32_t filterId) {
    const ChannelCallLog call = callLog("vStopMsgFilter()");
    IFilterSet* filters = filterSet();
    if (filters == nullptr) {
        return call.returned(ERR_INVALID_FILTER_ID);
    }
    return call.returned(filters->stopFilter(filterId));
}

} // namespace hx::passthru
