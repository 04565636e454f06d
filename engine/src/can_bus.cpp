#include "can_bus.h"

#include <algorithm>

#include "traffic_source.h"

namespace hx::engine {

namespace {
// Deliveries under wire time are gathered over at least this long once the bus is busy, so a fully
// loaded bus wakes its thread about a thousand times a second rather than once per frame.
constexpr auto kWireGranularity = std::chrono::milliseconds(1);

uint64_t stuffed(uint64_t bits) {
    return bits + bits / 10; // a fixed average of one stuff bit in ten
}
} // namespace

std::chrono::nanoseconds canWireTime(const BusFrame& f, uint32_t bitRate, uint32_t dataRate) {
    const uint64_t n = f.length;
    const bool ext = f.extended();
    uint64_t nominalBits = 0;
    uint64_t dataBits = 0;
    if ((f.flags & BusFrame::kFd) == 0) {
        // SOF, arbitration, control, data, CRC: stuffed; delimiters, ACK, EOF, interframe: not.
        nominalBits = stuffed((ext ? 54 : 34) + 8 * n) + 13;
    } else {
        // Arbitration up to the bit-rate switch, then DLC, data, stuff count and CRC, then the tail.
        nominalBits = stuffed(ext ? 36 : 17) + 13;
        dataBits = stuffed(1 + 4 + 8 * n + 4 + (n <= 16 ? 17 : 21));
        if ((f.flags & BusFrame::kBitRateSwitch) == 0) {
            nominalBits += dataBits;
            dataBits = 0;
        }
    }
    const auto ns = [](uint64_t bits, uint32_t rate) { return rate == 0 ? 0 : bits * 1000000000ull / rate; };
    return std::chrono::nanoseconds(ns(nominalBits, bitRate) + ns(dataBits, dataRate));
}

CanBus::CanBus(const BusSetup& setup) : setup_(setup) {
    if (setup_.timing == BusTimingMode::WireTime) {
        wireThread_ = std::thread([this] { runWireTime(); });
    }
}

CanBus::~CanBus() {
    stop();
}

void CanBus::stop() {
    std::vector<std::unique_ptr<TrafficSource>> sources;
    {
        platform::MutexLock lock(trafficMutex_);
        sources.swap(traffic_);
    }
    sources.clear(); // each joins its thread
    {
        platform::MutexLock lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    changed_.notify_all();
    if (wireThread_.joinable()) {
        wireThread_.join();
    }
}

void CanBus::attach(BusNode& node) {
    platform::MutexLock lock(mutex_);
    if (std::find(nodes_.begin(), nodes_.end(), &node) == nodes_.end()) {
        nodes_.push_back(&node);
    }
}

void CanBus::detach(BusNode& node) {
    platform::MutexLock lock(mutex_);
    std::erase(nodes_, &node);
    if (!delivering_ || deliverer_ == std::this_thread::get_id()) {
        return;
    }
    // The batch under way may still hold the node; later ones cannot.
    const uint64_t until = batchesStarted_;
    lock.wait(changed_, [&]() HX_REQUIRES(mutex_) { return batchesDone_ >= until; });
}

void CanBus::transmit(std::span<const BusFrame> frames, const BusNode* sender) {
    const auto now = BusClock::now();
    {
        platform::MutexLock lock(mutex_);
        if (stopping_) {
            return;
        }
        for (const auto& f : frames) {
            queue_.push_back({f, sender, now});
        }
        if (setup_.timing == BusTimingMode::WireTime) {
            changed_.notify_all();
            return;
        }
        if (delivering_) {
            return; // the thread delivering now takes these too, in order
        }
        delivering_ = true;
        deliverer_ = std::this_thread::get_id();
    }
    deliverImmediate();
}

bool CanBus::waitForRoom(std::chrono::milliseconds bound) {
    platform::MutexLock lock(mutex_);
    if (setup_.timing == BusTimingMode::Immediate) {
        return !stopping_;
    }
    lock.waitUntil(changed_, BusClock::now() + bound,
                   [this]() HX_REQUIRES(mutex_) { return stopping_ || queue_.size() < kMaxQueued; });
    return !stopping_ && queue_.size() < kMaxQueued;
}

void CanBus::endBatch() {
    ++batchesDone_;
    changed_.notify_all();
}

void CanBus::deliverImmediate() {
    platform::MutexLock lock(mutex_);
    while (!queue_.empty()) {
        batch_.assign(queue_.begin(), queue_.end());
        queue_.clear();
        snapshot_ = nodes_;
        ++batchesStarted_;
        lock.unlock();
        const auto now = BusClock::now();
        for (auto& q : batch_) {
            q.frame.time = now;
        }
        deliver();
        lock.lock();
        endBatch();
    }
    delivering_ = false;
    deliverer_ = {};
    changed_.notify_all();
}

void CanBus::deliver() {
    BusTap* const tap = tap_.load(std::memory_order_acquire);
    for (const auto& q : batch_) {
        if (tap != nullptr) {
            tap->onBusFrame(q.frame);
        }
        for (BusNode* node : snapshot_) {
            if (node == q.sender) {
                node->onSent(q.frame);
            } else {
                node->onFrame(q.frame);
            }
        }
    }
    for (BusNode* node : snapshot_) {
        node->onIdle();
    }
}

void CanBus::runWireTime() {
    platform::MutexLock lock(mutex_);
    while (!stopping_) {
        if (queue_.empty()) {
            lock.wait(changed_);
            continue;
        }
        const auto now = BusClock::now();
        // Frames whose time on the wire has ended by now go out together.
        auto free = busFree_;
        size_t due = 0;
        BusClock::time_point nextEnd{};
        for (const auto& q : queue_) {
            const auto start = std::max(free, q.ready);
            const auto end = start + canWireTime(q.frame, setup_.bitRate, setup_.dataRate);
            if (end > now) {
                nextEnd = end;
                break;
            }
            free = end;
            ++due;
        }
        if (due == 0) {
            const auto wake = queue_.size() > 1 ? std::max(nextEnd, now + kWireGranularity) : nextEnd;
            lock.waitUntil(changed_, wake);
            continue;
        }
        batch_.clear();
        auto t = busFree_;
        for (size_t i = 0; i < due; ++i) {
            auto q = queue_.front();
            queue_.pop_front();
            t = std::max(t, q.ready) + canWireTime(q.frame, setup_.bitRate, setup_.dataRate);
            q.frame.time = t;
            batch_.push_back(q);
        }
        busFree_ = t;
        snapshot_ = nodes_;
        delivering_ = true;
        deliverer_ = std::this_thread::get_id();
        ++batchesStarted_;
        changed_.notify_all(); // room for the traffic sources
        lock.unlock();
        deliver();
        lock.lock();
        delivering_ = false;
        deliverer_ = {};
        endBatch();
    }
}

void CanBus::addTraffic(const TrafficSetup& setup) {
    platform::MutexLock lock(trafficMutex_);
    traffic_.push_back(std::make_unique<TrafficSource>(*this, setup));
}

void CanBus::announce(BusEvent event) {
    platform::MutexLock lock(trafficMutex_);
    for (auto& source : traffic_) {
        if (event == BusEvent::ModuleClosed) {
            source->stop();
        } else if ((event == BusEvent::ModuleInitialised && source->setup().start == TrafficStart::Init) ||
                   (event == BusEvent::FilterStarted && source->setup().start == TrafficStart::Filter)) {
            source->start();
        }
    }
}

} // namespace hx::engine
