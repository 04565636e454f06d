#include "hx/passthru/channels/write_pump.h"

#include <system_error>

#include "hx/passthru/debug_log.h"
#include "hx/passthru/device/device_base.h"
#include "hx/passthru/last_error.h"

namespace hx::passthru {

namespace {
constexpr const char* kSource = "ProtocolBase.cpp";
constexpr const char* kThreadFunction = "WritePumpThread()";
} // namespace

CWritePump::~CWritePump() {
    shutdown();
}

CWritePump& CWritePump::shared() {
    static CWritePump pump;
    return pump;
}

std::optional<uint32_t> CWritePump::add(PumpRecord record) {
    TableLock lock(tableMutex_, std::defer_lock);
    if (!lock.try_lock_for(kPumpTableLockWait)) {
        if (record.log != nullptr) {
            record.log->write(kSource, "AddItem()", kSeverityError, "Sync. Event not signalled");
        }
        return std::nullopt;
    }
    while (nextKey_ == 0 || records_.contains(nextKey_)) {
        ++nextKey_;
    }
    const uint32_t key = nextKey_++;
    records_.emplace(key, std::move(record));
    return key;
}

void CWritePump::remove(uint32_t key) {
    TableLock lock(tableMutex_);
    records_.erase(key);
    // The device call of an ongoing write is bounded by the device's own command time-outs.
    writeFinished_.wait(lock, [&] { return inFlightKey_ != key; });
}

bool CWritePump::contains(uint32_t key) const {
    TableLock lock(tableMutex_);
    return records_.contains(key);
}

bool CWritePump::empty() const {
    TableLock lock(tableMutex_);
    return records_.empty();
}

bool CWritePump::running() const {
    return thread_.joinable();
}

bool CWritePump::start(DebugLog* log) {
    std::lock_guard control(controlMutex_);
    if (thread_.joinable()) {
        return true;
    }
    stopRequested_ = false;
    // Messages may have been queued before the thread existed: begin with one sweep.
    dataReady_.set();
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        if (log != nullptr) {
            log->write(kSource, "StartWritePump()", kSeverityError, "Could not create WriteThread !");
        }
        return false;
    }
    return true;
}

void CWritePump::stopLocked() {
    if (!thread_.joinable()) {
        return;
    }
    stopRequested_ = true;
    dataReady_.set();
    thread_.join();
    dataReady_.reset();
}

bool CWritePump::stopIfUnused() {
    std::lock_guard control(controlMutex_);
    if (!empty()) {
        return false;
    }
    stopLocked();
    return true;
}

void CWritePump::shutdown() {
    std::lock_guard control(controlMutex_);
    {
        TableLock lock(tableMutex_);
        records_.clear();
    }
    stopLocked();
}

std::optional<CWritePump::Step> CWritePump::nextStep(uint32_t position) {
    TableLock lock(tableMutex_);
    auto it = records_.upper_bound(position);
    if (it == records_.end()) {
        return std::nullopt;
    }
    Step step{it->first, it->second, it->second.txQueue->takeOne()};
    if (step.msg) {
        inFlightKey_ = step.key;
    }
    return step;
}

void CWritePump::send(Step& step) {
    PASSTHRU_MSG msg = step.msg->view();
    const uint32_t result = step.record.device->vWriteMsgs(step.record.deviceChannel, &msg, 0);
    lastWriteResult_ = result;
    if (result != STATUS_NOERROR && step.record.log != nullptr) {
        step.record.log->write(kSource, kThreadFunction, kSeverityError, "Device::vWriteMsgs() failed");
    }
    step.record.tracker->sent(step.msg->sequence, result);
    {
        TableLock lock(tableMutex_);
        inFlightKey_ = 0;
    }
    writeFinished_.notify_all();
}

void CWritePump::run() {
    BackgroundThreadScope background;
    while (!stopRequested_) {
        dataReady_.wait(std::nullopt);
        // Sweep until a whole sweep finds nothing to send.
        bool sentInSweep = true;
        while (sentInSweep && !stopRequested_) {
            sentInSweep = false;
            uint32_t position = 0;
            while (!stopRequested_) {
                std::optional<Step> step = nextStep(position);
                if (!step) {
                    break;
                }
                position = step->key;
                if (step->msg) {
                    send(*step);
                    sentInSweep = true;
                }
            }
        }
    }
}

} // namespace hx::passthru
