#include "byte_bus.h"

#include <algorithm>

namespace hx::engine {

namespace {
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
} // namespace

uint32_t defaultByteRate(ByteBusKind kind) {
    switch (kind) {
    case ByteBusKind::KLine:
    case ByteBusKind::J1850Vpw:
        return 10400;
    case ByteBusKind::J1850Pwm:
        return 41600;
    case ByteBusKind::Sci:
        return 7812;
    case ByteBusKind::GmUart:
        return 8192;
    case ByteBusKind::DiagH:
    case ByteBusKind::J1708:
        return 9600;
    }
    return 10400;
}

uint8_t byteBusPin(ByteBusKind kind, uint8_t pin) {
    if (kind == ByteBusKind::J1850Pwm && pin == 10) {
        return 2;
    }
    if (pin != 0) {
        return pin;
    }
    switch (kind) {
    case ByteBusKind::KLine:
    case ByteBusKind::Sci:
        return 7;
    case ByteBusKind::J1850Vpw:
    case ByteBusKind::J1850Pwm:
        return 2;
    case ByteBusKind::GmUart:
        return 9;
    case ByteBusKind::DiagH:
        return 1;
    case ByteBusKind::J1708:
        return 6;
    }
    return 7;
}

nanoseconds byteWireTime(ByteBusKind kind, uint32_t baud, const ByteMessage& m) {
    return byteWireTime(kind, baud, ByteTiming{}, m);
}

nanoseconds byteWireTime(ByteBusKind kind, uint32_t baud, const ByteTiming& timing, const ByteMessage& m) {
    switch (m.kind) {
    case ByteMessage::Kind::FiveBaudAddress:
        return milliseconds(2000); // start bit, 8 data bits, stop bit at 5 baud
    case ByteMessage::Kind::WakeUp:
        return timing.wakeUp; // TiniL low, then high until TWUP
    case ByteMessage::Kind::Break:
        return microseconds(300);
    case ByteMessage::Kind::Data:
        break;
    }
    const uint64_t n = m.bytes.size();
    if (kind == ByteBusKind::J1850Vpw) {
        // Variable pulse width: 10.4 kbit/s on average, 96 us a bit, SOF and EOF 200 us each.
        return microseconds(200 + 96 * 8 * n + 200);
    }
    if (kind == ByteBusKind::J1850Pwm) {
        return microseconds(48 + 24 * 8 * n + 72);
    }
    if (baud == 0) {
        baud = defaultByteRate(kind);
    }
    const uint64_t bitsPerByte = timing.parity ? 11 : 10;
    const auto bits = nanoseconds(n * bitsPerByte * 1000000000ull / baud);
    return n == 0 ? nanoseconds(0) : bits + timing.interByte * static_cast<int64_t>(n - 1);
}

ByteBus::ByteBus(ByteBusKind kind, BusTimingMode timing)
    : kind_(kind), timing_(timing), baud_(defaultByteRate(kind)) {
    if (timing_ == BusTimingMode::WireTime) {
        wireThread_ = std::thread([this] { runWireTime(); });
    }
}

ByteBus::~ByteBus() {
    stop();
}

void ByteBus::stop() {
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

void ByteBus::setRate(uint32_t baud) {
    platform::MutexLock lock(mutex_);
    baud_ = baud == 0 ? defaultByteRate(kind_) : baud;
}

uint32_t ByteBus::rate() const {
    platform::MutexLock lock(mutex_);
    return baud_;
}

void ByteBus::attach(ByteNode& node) {
    platform::MutexLock lock(mutex_);
    if (std::find(nodes_.begin(), nodes_.end(), &node) == nodes_.end()) {
        nodes_.push_back(&node);
    }
}

void ByteBus::detach(ByteNode& node) {
    platform::MutexLock lock(mutex_);
    std::erase(nodes_, &node);
    if (!delivering_ || deliverer_ == std::this_thread::get_id()) {
        return;
    }
    // The delivery under way may still hold the node; later ones cannot.
    const uint64_t until = started_;
    lock.wait(changed_, [&]() HX_REQUIRES(mutex_) { return done_ >= until; });
}

void ByteBus::transmit(ByteMessage m, const ByteNode* sender, const ByteTiming& timing) {
    const auto now = BusClock::now();
    {
        platform::MutexLock lock(mutex_);
        if (stopping_) {
            return;
        }
        const auto length = byteWireTime(kind_, baud_, timing, m);
        queue_.push_back({std::move(m), sender, now, timing.idleBefore, length});
        if (timing_ == BusTimingMode::WireTime) {
            changed_.notify_all();
            return;
        }
        if (delivering_) {
            return; // the thread delivering now takes this one too, in order
        }
        delivering_ = true;
        deliverer_ = std::this_thread::get_id();
    }
    deliverImmediate();
}

void ByteBus::endDelivery() {
    ++done_;
    changed_.notify_all();
}

void ByteBus::deliverImmediate() {
    platform::MutexLock lock(mutex_);
    while (!queue_.empty()) {
        Queued q = std::move(queue_.front());
        queue_.pop_front();
        const std::vector<ByteNode*> nodes = nodes_;
        ++started_;
        lock.unlock();
        q.message.time = BusClock::now();
        deliver(q, nodes);
        lock.lock();
        endDelivery();
    }
    delivering_ = false;
    deliverer_ = {};
    changed_.notify_all();
}

void ByteBus::deliver(const Queued& q, const std::vector<ByteNode*>& nodes) {
    for (ByteNode* node : nodes) {
        if (node == q.sender) {
            node->onSent(q.message);
        } else {
            node->onMessage(q.message);
        }
    }
}

void ByteBus::runWireTime() {
    platform::MutexLock lock(mutex_);
    while (!stopping_) {
        if (queue_.empty()) {
            lock.wait(changed_);
            continue;
        }
        const auto& next = queue_.front();
        const auto end = std::max(busFree_ + next.idle, next.ready) + next.length;
        if (end > BusClock::now()) {
            lock.waitUntil(changed_, end);
            continue;
        }
        Queued q = std::move(queue_.front());
        queue_.pop_front();
        q.message.time = end;
        busFree_ = end;
        const std::vector<ByteNode*> nodes = nodes_;
        delivering_ = true;
        deliverer_ = std::this_thread::get_id();
        ++started_;
        lock.unlock();
        deliver(q, nodes);
        lock.lock();
        delivering_ = false;
        deliverer_ = {};
        endDelivery();
    }
}

} // namespace hx::engine
