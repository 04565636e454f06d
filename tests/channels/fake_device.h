#pragma once
// A device without a link: hands out slots, keeps the receive callbacks, records what channels send,
// and can hold writes back to play a slow device.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "hx/passthru/device/device_base.h"

namespace hx::passthru::test {

struct SentMessage {
    uint32_t slot;
    std::vector<uint8_t> data;
    uint32_t rxStatus;
    uint32_t timestamp;
};

class FakeDevice : public CDeviceBase {
public:
    FakeDevice() : CDeviceBase(nullptr, nullptr) {}

    uint32_t vConnectProtocol(uint32_t protocolId, uint32_t, uint32_t, uint32_t, uint32_t, const uint32_t*,
                              DeviceRxCallback callback, void* context, uint32_t* channelIndex,
                              uint32_t) override {
        std::lock_guard lock(mutex_);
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

    uint32_t vDisconnectProtocol(uint32_t channelIndex) override {
        // As the device promises: once a slot is freed, no frame of it is being delivered.
        std::lock_guard dispatch(dispatchMutex_);
        std::lock_guard lock(mutex_);
        ++disconnectCalls_;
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
        if (msg->DataSize > 0 && msg->DataBuffer[msg->DataSize - 1] == failLastByte) {
            return ERR_INVALID_MSG;
        }
        return writeResult;
    }

    uint32_t vIoctl(uint32_t channelIndex, uint32_t ioctlId, void*, void*) override {
        std::lock_guard lock(mutex_);
        ioctls_.emplace_back(channelIndex, ioctlId);
        return STATUS_NOERROR;
    }

    // Calls the slot's receive callback as the reader thread would.
    void deliver(uint32_t slot, std::vector<uint8_t> data, uint32_t rxStatus = 0) {
        std::lock_guard dispatch(dispatchMutex_);
        DeviceRxCallback callback = nullptr;
        void* context = nullptr;
        uint32_t protocol = 0;
        {
            std::lock_guard lock(mutex_);
            auto it = slots_.find(slot);
            if (it == slots_.end()) {
                return;
            }
            callback = it->second.callback;
            context = it->second.context;
            protocol = it->second.protocolId;
        }
        PASSTHRU_MSG msg{};
        msg.ProtocolID = protocol;
        msg.RxStatus = rxStatus;
        msg.DataSize = static_cast<uint32_t>(data.size());
        msg.DataBuffer = data.data();
        msg.DataBufferSize = static_cast<uint32_t>(data.size());
        callback(&msg, context);
    }

    void holdWrites() {
        std::lock_guard lock(mutex_);
        holdWrites_ = true;
    }
    void releaseWrites() {
        std::lock_guard lock(mutex_);
        holdWrites_ = false;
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

private:
    struct Slot {
        uint32_t protocolId;
        DeviceRxCallback callback;
        void* context;
    };
    mutable std::mutex mutex_;
    std::mutex dispatchMutex_; // held while a frame is delivered
    std::condition_variable changed_;
    std::map<uint32_t, Slot> slots_;
    std::vector<SentMessage> sent_;
    std::vector<std::pair<uint32_t, uint32_t>> ioctls_;
    bool holdWrites_ = false;
    uint32_t writingSlot_ = 0;
    size_t writesStarted_ = 0;
    int disconnectCalls_ = 0;
    int disconnectDuringWrite_ = 0;
    int writesToFreeSlot_ = 0;
};

} // namespace hx::passthru::test
