/*
 * Stands in for CDeviceBase. vConnectProtocol gives each connect the lowest free slot number from
 * 1 up and keeps that slot's receive callback; deliver later calls the callback as the reader
 * thread would. Writes, ioctls, periodic and filter requests are recorded under one mutex and read
 * back by tests as copies. holdWrites and holdRequests make those calls wait on the condition
 * variable until released, and the waitFor methods block a test until enough calls have entered.
 * deliver and vDisconnectProtocol both hold dispatchMutex_, so a slot is never freed while one of
 * its frames is being delivered. The public atomic fields choose what the next calls return.
 */
#pragma once
// A device without a link: hands out slots, keeps the receive callbacks, records what channels send,
// and can hold writes back to play a slow device.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "hx/passthru/device/device_base.h"
#include "hx/passthru/last_error.h"

namespace hx::passthru::test {

// One recorded write: the slot, a copy of the data bytes, and the message's RxStatus and
// Timestamp.
struct SentMessage {
    uint32_t slot;
    std::vector<uint8_t> data;
    uint32_t rxStatus;
    uint32_t timestamp;
};

// What a channel asked the device to open.
struct ConnectCall {
    uint32_t protocolId;
    uint32_t flags;
    uint32_t baudRate;
    uint32_t connector;
    // Empty when the channel passed no resource pointer.
    std::vector<uint32_t> resources;
};

class FakeDevice : public CDeviceBase {
public:
    FakeDevice() : CDeviceBase(nullptr, nullptr) {}

    // Every connect is recorded before connectResult is checked, so failed connects appear too; a
    // failure opens no slot and leaves channelIndex untouched. Example: with slots 1 and 3 open,
    // the next connect gets 2.
    uint32_t vConnectProtocol(uint32_t protocolId, uint32_t flags, uint32_t baudRate, uint32_t connector,
                              uint32_t numResources, const uint32_t* resources, DeviceRxCallback callback,
                              void* context, uint32_t* channelIndex, uint32_t) override {
        std::lock_guard lock(mutex_);
        connects_.push_back(ConnectCall{protocolId, flags, baudRate, connector,
                                        resources ? std::vector<uint32_t>(resources, resources + numResources)
                                                  : std::vector<uint32_t>{}});
        if (connectResult != STATUS_NOERROR) {
            return connectResult;
        }
        uint32_t slot = 1;
        while (slots_.contains(slot)) {
            ++slot;
        }
        slots_[slot] = Slot{protocolId, callback, context};
        *channelIndex = slot;
        return STATUS_NOERROR;
    }

    // Takes dispatchMutex_ before mutex_, the same order deliver uses. A failing disconnectResult
    // still counts the call but leaves the slot open.
    uint32_t vDisconnectProtocol(uint32_t channelIndex) override {
        // As the device promises: once a slot is freed, no frame of it is being delivered.
        std::lock_guard dispatch(dispatchMutex_);
        std::lock_guard lock(mutex_);
        ++disconnectCalls_;
        // A write held in wait has released mutex_, so a disconnect can run while that write is in
        // progress.
        if (writingSlot_ == channelIndex) {
            // The pump is still writing a message of the slot that is being freed.
            ++disconnectDuringWrite_;
        }
        if (disconnectResult != STATUS_NOERROR) {
            return disconnectResult;
        }
        slots_.erase(channelIndex);
        return STATUS_NOERROR;
    }

    // The start is counted and writingSlot_ set before the hold, so a test can see a held write;
    // the wait releases mutex_ meanwhile. After release, a slot freed during the hold is counted.
    // The message is recorded even when it is then refused.
    uint32_t vWriteMsgs(uint32_t channelIndex, PASSTHRU_MSG* msg, uint32_t) override {
        std::unique_lock lock(mutex_);
        writingSlot_ = channelIndex;
        ++writesStarted_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !holdWrites_; });
        if (!slots_.contains(channelIndex)) {
            ++writesToFreeSlot_;
        }
        sent_.push_back({channelIndex, std::vector<uint8_t>(msg->DataBuffer, msg->DataBuffer + msg->DataSize),
                         msg->RxStatus, msg->Timestamp});
        writingSlot_ = 0;
        changed_.notify_all();
        // Example: with failLastByte 9, a message ending in byte 9 is recorded, then refused with
        // its own error text. Otherwise writeResult is returned.
        if (msg->DataSize > 0 && msg->DataBuffer[msg->DataSize - 1] == failLastByte) {
            // As the real device does: a refusal comes with a text of its own.
            setLastErrorText("Device : write refused");
            return ERR_INVALID_MSG;
        }
        return writeResult;
    }

    // Each call is recorded as a (slot, ioctl) pair and returns ioctlResult. GET_CONFIG writes
    // reportedConfigValue into the pair given, and SET_CONFIG stores a copy of it.
    uint32_t vIoctl(uint32_t channelIndex, uint32_t ioctlId, void* input, void*) override {
        std::lock_guard lock(mutex_);
        ioctls_.emplace_back(channelIndex, ioctlId);
        if ((ioctlId == SET_CONFIG || ioctlId == GET_CONFIG) && input != nullptr) {
            auto* pair = static_cast<SCONFIG*>(input);
            if (ioctlId == GET_CONFIG) {
                pair->Value = reportedConfigValue;
            } else {
                configs_.push_back(*pair);
            }
        }
        return ioctlResult;
    }

    // Periodic messages: ids from 100 on; a held start waits until released.
    uint32_t vStartPeriodic(uint32_t channelIndex, const PASSTHRU_MSG* msg, uint32_t intervalMs,
                            uint32_t* periodicId) override {
        // The entry is counted before the hold so waitForPeriodicStartsEntered sees a held start.
        // A failure consumes no ID; successful starts get 100, 101 and so on, and keep a copy of
        // the data.
        std::unique_lock lock(mutex_);
        ++periodicStartsEntered_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !holdRequests_; });
        if (periodicResult != STATUS_NOERROR) {
            return periodicResult;
        }
        *periodicId = nextPeriodicId_++;
        periodics_[*periodicId] = Periodic{
            channelIndex, std::vector<uint8_t>(msg->DataBuffer, msg->DataBuffer + msg->DataSize), intervalMs};
        return STATUS_NOERROR;
    }
    // The channel index is ignored. Only successful stops are added to stoppedPeriodics_, and an
    // unknown ID is still reported as stopped. The notify wakes waitForPeriodicStopped.
    uint32_t vStopPeriodic(uint32_t, uint32_t periodicId) override {
        std::unique_lock lock(mutex_);
        ++periodicStopsEntered_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !holdRequests_; });
        if (stopPeriodicResult != STATUS_NOERROR) {
            return stopPeriodicResult;
        }
        stoppedPeriodics_.push_back(periodicId);
        periodics_.erase(periodicId);
        changed_.notify_all();
        return STATUS_NOERROR;
    }

    // Filters: ids from 1 on; held like the periodic requests.
    uint32_t vStartFilter(uint32_t channelIndex, uint32_t filterType, const PASSTHRU_MSG*,
                          const PASSTHRU_MSG*, const PASSTHRU_MSG*, uint32_t* filterId) override {
        // Filter starts and stops share one entry counter. IDs start at 1 and are never reused.
        std::unique_lock lock(mutex_);
        ++filterRequestsEntered_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !holdRequests_; });
        if (filterResult != STATUS_NOERROR) {
            return filterResult;
        }
        *filterId = nextFilterId_++;
        filters_[*filterId] = std::make_pair(channelIndex, filterType);
        return STATUS_NOERROR;
    }
    uint32_t vStopFilter(uint32_t, uint32_t filterId, uint32_t) override {
        std::unique_lock lock(mutex_);
        ++filterRequestsEntered_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !holdRequests_; });
        if (stopFilterResult != STATUS_NOERROR) {
            return stopFilterResult;
        }
        // erase returns 1 only for a filter in force, so an unknown ID gets ERR_INVALID_FILTER_ID.
        return filters_.erase(filterId) == 1 ? STATUS_NOERROR : ERR_INVALID_FILTER_ID;
    }

    // Calls the slot's receive callback as the reader thread would.
    void deliver(uint32_t slot, std::vector<uint8_t> data, uint32_t rxStatus = 0, uint32_t protocolId = 0) {
        // dispatchMutex_ is held for the whole delivery. mutex_ is held only for the lookup and
        // released before the callback, so a callback that calls other device methods does not
        // block on the non-recursive mutex_.
        std::lock_guard dispatch(dispatchMutex_);
        DeviceRxCallback callback = nullptr;
        void* context = nullptr;
        uint32_t protocol = 0;
        {
            std::lock_guard lock(mutex_);
            auto it = slots_.find(slot);
            if (it == slots_.end()) {
                // A frame for a slot that is not open is dropped without a call.
                return;
            }
            callback = it->second.callback;
            context = it->second.context;
            protocol = it->second.protocolId;
        }
        PASSTHRU_MSG msg{};
        // A protocolId of 0 means the slot's own protocol is used.
        msg.ProtocolID = protocolId != 0 ? protocolId : protocol;
        msg.RxStatus = rxStatus;
        msg.DataSize = static_cast<uint32_t>(data.size());
        msg.DataBuffer = data.data();
        msg.DataBufferSize = static_cast<uint32_t>(data.size());
        // The message points into the local vector, so a callback that keeps the data must copy it
        // before returning.
        callback(&msg, context);
    }

    void holdWrites() {
        std::lock_guard lock(mutex_);
        holdWrites_ = true;
    }
    void releaseWrites() {
        std::lock_guard lock(mutex_);
        holdWrites_ = false;
        // Wakes every held write; the fixture's TearDown calls this so no pump thread stays held.
        changed_.notify_all();
    }
    // Waits until the device has entered this many writes in all.
    bool waitForWritesStarted(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return writesStarted_ >= count; });
    }
    bool waitForSent(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return sent_.size() >= count; });
    }

    // Periodic and filter requests wait inside the device until released.
    void holdRequests() {
        std::lock_guard lock(mutex_);
        holdRequests_ = true;
    }
    // Wakes every held periodic and filter request; LibrarySetsTest's TearDown calls this.
    void releaseRequests() {
        std::lock_guard lock(mutex_);
        holdRequests_ = false;
        changed_.notify_all();
    }
    bool waitForPeriodicStartsEntered(size_t count,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return periodicStartsEntered_ >= count; });
    }
    bool waitForFilterRequestsEntered(size_t count,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return filterRequestsEntered_ >= count; });
    }
    bool waitForPeriodicStopsEntered(size_t count,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return periodicStopsEntered_ >= count; });
    }
    // Returns true once a successful stop of that ID has been recorded.
    bool waitForPeriodicStopped(uint32_t periodicId,
                                std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            return std::find(stoppedPeriodics_.begin(), stoppedPeriodics_.end(), periodicId) !=
                   stoppedPeriodics_.end();
        });
    }
    // Periodic messages running on the device, by device periodic ID.
    struct Periodic {
        uint32_t slot;
        std::vector<uint8_t> data;
        uint32_t intervalMs;
    };
    // The accessors return copies taken under the lock, so a test can inspect them while other
    // threads still use the device.
    std::map<uint32_t, Periodic> periodics() const {
        std::lock_guard lock(mutex_);
        return periodics_;
    }
    std::vector<uint32_t> stoppedPeriodics() const {
        std::lock_guard lock(mutex_);
        return stoppedPeriodics_;
    }
    // Filters in force on the device: id -> (slot, type).
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> filters() const {
        std::lock_guard lock(mutex_);
        return filters_;
    }
    // Every SET_CONFIG pair the device received, in order.
    std::vector<SCONFIG> configs() const {
        std::lock_guard lock(mutex_);
        return configs_;
    }

    std::vector<ConnectCall> connects() const {
        std::lock_guard lock(mutex_);
        return connects_;
    }

    std::vector<SentMessage> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::vector<std::pair<uint32_t, uint32_t>> ioctls() const {
        std::lock_guard lock(mutex_);
        return ioctls_;
    }
    size_t openSlots() const {
        std::lock_guard lock(mutex_);
        return slots_.size();
    }
    int disconnectCalls() const {
        std::lock_guard lock(mutex_);
        return disconnectCalls_;
    }
    int disconnectDuringWrite() const {
        std::lock_guard lock(mutex_);
        return disconnectDuringWrite_;
    }
    int writesToFreeSlot() const {
        std::lock_guard lock(mutex_);
        return writesToFreeSlot_;
    }

    // Answers of the next calls; set before the channel uses the device.
    std::atomic<uint32_t> connectResult{STATUS_NOERROR};
    std::atomic<uint32_t> disconnectResult{STATUS_NOERROR};
    std::atomic<uint32_t> writeResult{STATUS_NOERROR};
    // A message whose last data byte is this one is refused with ERR_INVALID_MSG.
    std::atomic<int> failLastByte{-1};
    std::atomic<uint32_t> periodicResult{STATUS_NOERROR};
    std::atomic<uint32_t> stopPeriodicResult{STATUS_NOERROR};
    std::atomic<uint32_t> filterResult{STATUS_NOERROR};
    std::atomic<uint32_t> stopFilterResult{STATUS_NOERROR};
    std::atomic<uint32_t> ioctlResult{STATUS_NOERROR};
    std::atomic<uint32_t> reportedConfigValue{0};

private:
    struct Slot {
        uint32_t protocolId;
        DeviceRxCallback callback;
        void* context;
    };
    mutable std::mutex mutex_;
    // Always locked before mutex_ wherever both are taken.
    std::mutex dispatchMutex_; // held while a frame is delivered
    std::condition_variable changed_;
    std::map<uint32_t, Slot> slots_;
    std::vector<SentMessage> sent_;
    std::vector<std::pair<uint32_t, uint32_t>> ioctls_;
    bool holdWrites_ = false;
    // 0 means no write is in progress; slots start at 1, so it never names an open slot.
    uint32_t writingSlot_ = 0;
    size_t writesStarted_ = 0;
    int disconnectCalls_ = 0;
    int disconnectDuringWrite_ = 0;
    int writesToFreeSlot_ = 0;
    bool holdRequests_ = false;
    size_t periodicStartsEntered_ = 0;
    size_t periodicStopsEntered_ = 0;
    size_t filterRequestsEntered_ = 0;
    // Periodic IDs start at 100 and only grow, so no ID is reused while the device lives.
    uint32_t nextPeriodicId_ = 100;
    uint32_t nextFilterId_ = 1;
    std::map<uint32_t, Periodic> periodics_;
    std::vector<uint32_t> stoppedPeriodics_;
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> filters_;
    std::vector<SCONFIG> configs_;
    std::vector<ConnectCall> connects_;
};

} // namespace hx::passthru::test
