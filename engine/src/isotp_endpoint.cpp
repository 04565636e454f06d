#include "isotp_endpoint.h"

#include <algorithm>
#include <array>

namespace hx::engine::isotp {

namespace {
// Protocol control information: the high nibble of the first byte after the address byte.
constexpr uint8_t kSingle = 0x0;
constexpr uint8_t kFirst = 0x1;
constexpr uint8_t kConsecutive = 0x2;
constexpr uint8_t kFlowControl = 0x3;

constexpr uint8_t kContinue = 0x0;
constexpr uint8_t kWait = 0x1;
constexpr uint8_t kOverflow = 0x2;

constexpr size_t kClassicLength = 8;
constexpr uint32_t kShortLengthMax = 4095; // the 12-bit length of a first frame

// With STmin 0 this many consecutive frames may wait on the bus at once; more follow when half of
// them went out, so a bus in wire time never runs dry and a long message never queues whole.
constexpr size_t kBatch = 64;
constexpr size_t kRefillAt = kBatch / 2;

constexpr std::array<uint8_t, 7> kFdLengths{12, 16, 20, 24, 32, 48, 64};

// The CAN FD frame length that holds `used` bytes (classic lengths stay as they are).
size_t fdLengthFor(size_t used) {
    if (used <= kClassicLength) {
        return used;
    }
    for (uint8_t l : kFdLengths) {
        if (used <= l) {
            return l;
        }
    }
    return BusFrame::kMaxData;
}

// The largest frame a message is cut into.
size_t txDataLength(const Settings& s) {
    if (!s.fd) {
        return kClassicLength;
    }
    return fdLengthFor(std::clamp<size_t>(s.fdDataLength, kClassicLength, BusFrame::kMaxData));
}

bool isFd(const BusFrame& frame) {
    return (frame.flags & BusFrame::kFd) != 0;
}
} // namespace

std::chrono::microseconds stMinDuration(uint8_t stMin) {
    if (stMin <= 0x7F) {
        return std::chrono::milliseconds(stMin);
    }
    if (stMin >= 0xF1 && stMin <= 0xF9) {
        return std::chrono::microseconds(100 * (stMin - 0xF0));
    }
    return std::chrono::milliseconds(0x7F);
}

Endpoint::Endpoint(Scheduler& scheduler, Addressing addressing, Settings settings, Events events)
    : scheduler_(scheduler), addressing_(addressing), events_(std::move(events)), settings_(settings) {}

void Endpoint::setSettings(const Settings& settings) {
    platform::MutexLock lock(mutex_);
    settings_ = settings;
}

Settings Endpoint::settings() const {
    platform::MutexLock lock(mutex_);
    return settings_;
}

BusFrame Endpoint::makeFrame(bool fd) const {
    BusFrame f;
    f.id = addressing_.txId;
    if (addressing_.extendedId) {
        f.flags |= BusFrame::kExtended;
    }
    if (fd) {
        f.flags |= BusFrame::kFd;
    }
    if (addressing_.txAddressByte) {
        f.data[0] = *addressing_.txAddressByte;
    }
    return f;
}

void Endpoint::finishFrame(BusFrame& frame, size_t used, const Settings& s) const {
    if (s.highVoltage) {
        frame.flags |= BusFrame::kHighVoltage;
    }
    size_t length = used;
    if (isFd(frame)) {
        if (s.bitRateSwitch) {
            frame.flags |= BusFrame::kBitRateSwitch;
        }
        length = fdLengthFor(used);
        if (s.pad && length < kClassicLength) {
            length = kClassicLength;
        }
    } else if (s.pad) {
        length = kClassicLength;
    }
    std::fill(frame.data.begin() + static_cast<ptrdiff_t>(used),
              frame.data.begin() + static_cast<ptrdiff_t>(length), s.padValue);
    frame.length = static_cast<uint8_t>(length);
}

bool Endpoint::ourFrame(const BusFrame& frame) const {
    if (frame.id != addressing_.rxId || frame.extended() != addressing_.extendedId) {
        return false;
    }
    if (addressing_.rxAddressByte) {
        return frame.length >= 1 && frame.data[0] == *addressing_.rxAddressByte;
    }
    return true;
}

void Endpoint::send(wire::Bytes payload, uint64_t token) {
    queue({std::move(payload), token, std::nullopt});
}

void Endpoint::send(wire::Bytes payload, uint64_t token, const Settings& settings) {
    queue({std::move(payload), token, settings});
}

void Endpoint::queue(Outgoing message) {
    Actions actions;
    {
        platform::MutexLock lock(mutex_);
        if (closed_) {
            actions.ended.push_back({message.token, SendResult::Aborted});
        } else {
            queue_.push_back(std::move(message));
            startNext(actions);
        }
    }
    run(actions);
}

void Endpoint::startNext(Actions& actions) {
    while (txState_ == TxState::Idle && !queue_.empty() && !closed_) {
        current_ = std::move(queue_.front());
        queue_.pop_front();
        if (current_.payload.empty()) {
            actions.ended.push_back({current_.token, SendResult::Aborted});
            continue;
        }
        txSettings_ = current_.settings.value_or(settings_);
        const Settings& s = txSettings_;
        const size_t off = dataOffset();
        const size_t dl = txDataLength(s);
        const size_t n = current_.payload.size();
        const auto& p = current_.payload;
        BusFrame f = makeFrame(s.fd);
        if (n <= kClassicLength - 1 - off) {
            f.data[off] = static_cast<uint8_t>(n);
            std::copy(p.begin(), p.end(), f.data.begin() + static_cast<ptrdiff_t>(off + 1));
            finishFrame(f, off + 1 + n, s);
            txState_ = TxState::Single;
        } else if (dl > kClassicLength && n <= dl - 2 - off) {
            // The CAN FD single frame: a zero length nibble, the length in the next byte.
            f.data[off] = 0;
            f.data[off + 1] = static_cast<uint8_t>(n);
            std::copy(p.begin(), p.end(), f.data.begin() + static_cast<ptrdiff_t>(off + 2));
            finishFrame(f, off + 2 + n, s);
            txState_ = TxState::Single;
        } else {
            size_t header = 2;
            if (n <= kShortLengthMax) {
                f.data[off] = static_cast<uint8_t>((kFirst << 4) | (n >> 8));
                f.data[off + 1] = static_cast<uint8_t>(n);
            } else {
                // The escape form: a zero 12-bit length, then the length in 32 bits.
                f.data[off] = kFirst << 4;
                f.data[off + 1] = 0;
                for (size_t i = 0; i < 4; ++i) {
                    f.data[off + 2 + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
                }
                header = 6;
            }
            const size_t chunk = dl - off - header;
            std::copy_n(p.begin(), chunk, f.data.begin() + static_cast<ptrdiff_t>(off + header));
            f.length = static_cast<uint8_t>(dl);
            if (s.fd && s.bitRateSwitch) {
                f.flags |= BusFrame::kBitRateSwitch;
            }
            txOffset_ = chunk;
            txSequence_ = 1;
            txLastConsecutive_ = {};
            txWaits_ = 0;
            txState_ = TxState::WaitFlowControl;
            armTx(s.nBs, true);
        }
        txUnconfirmed_ = 1;
        actions.frames.push_back(f);
    }
}

void Endpoint::endMessage(SendResult result, Actions& actions) {
    actions.ended.push_back({current_.token, result});
    current_ = {};
    txState_ = TxState::Idle;
    txUnconfirmed_ = 0;
    ++txGeneration_; // its timers are stale now
    startNext(actions);
}

BusFrame Endpoint::nextConsecutive() {
    const Settings& s = txSettings_;
    const size_t off = dataOffset();
    BusFrame f = makeFrame(s.fd);
    f.data[off] = static_cast<uint8_t>((kConsecutive << 4) | txSequence_);
    txSequence_ = (txSequence_ + 1) & 0x0F;
    const size_t chunk = std::min(txDataLength(s) - 1 - off, current_.payload.size() - txOffset_);
    std::copy_n(current_.payload.begin() + static_cast<ptrdiff_t>(txOffset_), chunk,
                f.data.begin() + static_cast<ptrdiff_t>(off + 1));
    txOffset_ += chunk;
    finishFrame(f, off + 1 + chunk, s);
    ++txUnconfirmed_;
    if (txBlockSize_ > 0) {
        --txBlockLeft_;
    }
    return f;
}

void Endpoint::sendConsecutive(Actions& actions) {
    const size_t size = current_.payload.size();
    const auto more = [&]() HX_REQUIRES(mutex_) {
        return txOffset_ < size && (txBlockSize_ == 0 || txBlockLeft_ > 0);
    };
    if (txStMin_.count() == 0) {
        while (more() && txUnconfirmed_ < kBatch) {
            actions.frames.push_back(nextConsecutive());
        }
    } else if (more() && txUnconfirmed_ == 0) {
        actions.frames.push_back(nextConsecutive());
    }
    if (txOffset_ < size && txBlockSize_ > 0 && txBlockLeft_ == 0) {
        txState_ = TxState::WaitFlowControl;
        txWaits_ = 0;
        armTx(txSettings_.nBs, true);
    }
}

void Endpoint::onFlowControl(wire::ByteView pci, Actions& actions) {
    if (txState_ != TxState::WaitFlowControl) {
        return;
    }
    switch (pci[0] & 0x0F) {
    case kContinue:
        txBlockSize_ = txSettings_.blockSizeTx.value_or(pci[1]);
        txBlockLeft_ = txBlockSize_;
        txStMin_ = stMinDuration(txSettings_.stMinTx.value_or(pci[2]));
        txWaits_ = 0;
        txState_ = TxState::Consecutive;
        ++txGeneration_; // N_Bs is over
        if (const auto due = txLastConsecutive_ + txStMin_, now = Scheduler::Clock::now();
            txStMin_.count() > 0 && due > now) {
            // The first frame of a block keeps STmin from the last frame of the one before.
            armTx(std::chrono::duration_cast<std::chrono::microseconds>(due - now), false);
        } else {
            sendConsecutive(actions);
        }
        break;
    case kWait:
        if (++txWaits_ > txSettings_.waitFrameMax) {
            endMessage(SendResult::TooManyWaits, actions);
        } else {
            armTx(txSettings_.nBs, true);
        }
        break;
    case kOverflow:
        endMessage(SendResult::Overflow, actions);
        break;
    default:
        endMessage(SendResult::Aborted, actions); // a flow status that does not exist
        break;
    }
}

void Endpoint::onSent(const BusFrame& frame) {
    if (frame.id != addressing_.txId || frame.extended() != addressing_.extendedId) {
        return;
    }
    const size_t off = dataOffset();
    if (frame.length <= off || (addressing_.txAddressByte && frame.data[0] != *addressing_.txAddressByte)) {
        return;
    }
    if ((frame.data[off] >> 4) == kFlowControl) {
        return; // the flow control of a reception
    }
    Actions actions;
    {
        platform::MutexLock lock(mutex_);
        if (closed_ || txUnconfirmed_ == 0) {
            return;
        }
        --txUnconfirmed_;
        if ((frame.data[off] >> 4) == kConsecutive) {
            txLastConsecutive_ = Scheduler::Clock::now();
        }
        switch (txState_) {
        case TxState::Single:
            endMessage(SendResult::Done, actions);
            break;
        case TxState::WaitFlowControl:
            if (txUnconfirmed_ == 0) {
                armTx(txSettings_.nBs, true); // N_Bs counts from the frame that asked for it
            }
            break;
        case TxState::Consecutive:
            if (txOffset_ == current_.payload.size()) {
                if (txUnconfirmed_ == 0) {
                    endMessage(SendResult::Done, actions);
                }
            } else if (txStMin_.count() == 0) {
                if (txUnconfirmed_ <= kRefillAt) {
                    sendConsecutive(actions);
                }
            } else if (txUnconfirmed_ == 0) {
                armTx(txStMin_, false);
            }
            break;
        case TxState::Idle:
            break;
        }
    }
    run(actions);
}

bool Endpoint::onFrame(const BusFrame& frame) {
    if (!ourFrame(frame)) {
        return false;
    }
    const size_t off = addressing_.rxAddressByte ? 1 : 0;
    if (frame.length <= off) {
        return true;
    }
    const wire::ByteView data = frame.payload().subspan(off);
    Actions actions;
    {
        platform::MutexLock lock(mutex_);
        if (closed_) {
            return true;
        }
        switch (data[0] >> 4) {
        case kSingle:
            onSingle(frame, data, actions);
            break;
        case kFirst:
            onFirst(frame, data, actions);
            break;
        case kConsecutive:
            onConsecutive(frame, data, actions);
            break;
        case kFlowControl:
            if (data.size() >= 3) {
                onFlowControl(data, actions);
            }
            break;
        default:
            break; // not a transport frame: ignored
        }
    }
    run(actions);
    return true;
}

void Endpoint::onSingle(const BusFrame& frame, wire::ByteView data, Actions& actions) {
    size_t length = data[0] & 0x0F;
    size_t header = 1;
    if (length == 0) {
        // The CAN FD form; a classic-length frame cannot carry it.
        if (frame.length <= kClassicLength || data.size() < 2) {
            return;
        }
        length = data[1];
        header = 2;
    }
    if (length == 0 || header + length > data.size()) {
        return;
    }
    if (rxActive_) {
        abortReception(ReceiveError::Interrupted, actions);
    }
    actions.received = wire::Bytes(data.begin() + static_cast<ptrdiff_t>(header),
                                   data.begin() + static_cast<ptrdiff_t>(header + length));
    actions.paddingError = settings_.pad && !isFd(frame) && frame.length < kClassicLength;
    actions.receivedFd = isFd(frame);
}

void Endpoint::onFirst(const BusFrame& frame, wire::ByteView data, Actions& actions) {
    if (data.size() < 2) {
        return;
    }
    uint32_t length = ((data[0] & 0x0Fu) << 8) | data[1];
    size_t header = 2;
    if (length == 0) {
        if (data.size() < 6) {
            return;
        }
        length = wire::getU32(data, 2);
        header = 6;
    }
    // A first frame fills its frame, and its message would not have fitted a single frame.
    if ((!isFd(frame) && frame.length < kClassicLength) || length <= kClassicLength - 1 - dataOffset() ||
        header >= data.size()) {
        return;
    }
    if (rxActive_) {
        abortReception(ReceiveError::Interrupted, actions);
    }
    rxSettings_ = settings_;
    rxFd_ = isFd(frame);
    if (length > rxSettings_.maxReceiveLength) {
        actions.frames.push_back(flowControl(kOverflow, rxFd_));
        return;
    }
    rxActive_ = true;
    rxLength_ = length;
    rxBuffer_.clear();
    rxBuffer_.reserve(std::min<size_t>(length, 1u << 16));
    const size_t take = std::min<size_t>(length, data.size() - header);
    rxBuffer_.insert(rxBuffer_.end(), data.begin() + static_cast<ptrdiff_t>(header),
                     data.begin() + static_cast<ptrdiff_t>(header + take));
    rxSequence_ = 1;
    rxBlockCount_ = 0;
    rxPaddingError_ = false;
    actions.firstFrame = length;
    actions.frames.push_back(flowControl(kContinue, rxFd_));
    armRx();
}

void Endpoint::onConsecutive(const BusFrame& frame, wire::ByteView data, Actions& actions) {
    if (!rxActive_) {
        return;
    }
    if ((data[0] & 0x0F) != rxSequence_) {
        abortReception(ReceiveError::WrongSequence, actions);
        return;
    }
    rxSequence_ = (rxSequence_ + 1) & 0x0F;
    const size_t take = std::min(rxLength_ - rxBuffer_.size(), data.size() - 1);
    rxBuffer_.insert(rxBuffer_.end(), data.begin() + 1, data.begin() + static_cast<ptrdiff_t>(1 + take));
    if (rxSettings_.pad && !isFd(frame) && frame.length < kClassicLength) {
        rxPaddingError_ = true;
    }
    if (rxBuffer_.size() == rxLength_) {
        rxActive_ = false;
        ++rxGeneration_;
        actions.received = std::move(rxBuffer_);
        rxBuffer_ = {};
        actions.paddingError = rxPaddingError_;
        actions.receivedFd = rxFd_;
        return;
    }
    if (rxSettings_.blockSize > 0 && ++rxBlockCount_ == rxSettings_.blockSize) {
        rxBlockCount_ = 0;
        actions.frames.push_back(flowControl(kContinue, rxFd_));
    }
    armRx();
}

BusFrame Endpoint::flowControl(uint8_t status, bool fd) const {
    const size_t off = dataOffset();
    BusFrame f = makeFrame(fd);
    f.data[off] = static_cast<uint8_t>((kFlowControl << 4) | status);
    f.data[off + 1] = rxSettings_.blockSize;
    f.data[off + 2] = rxSettings_.stMin;
    finishFrame(f, off + 3, rxSettings_);
    return f;
}

void Endpoint::abortReception(ReceiveError error, Actions& actions) {
    rxActive_ = false;
    ++rxGeneration_;
    rxBuffer_.clear();
    actions.receiveFailed = error;
}

void Endpoint::armTx(std::chrono::microseconds delay, bool timeout) {
    const uint64_t generation = ++txGeneration_;
    scheduler_.at(Scheduler::Clock::now() + delay, [weak = weak_from_this(), generation, timeout] {
        if (auto self = weak.lock()) {
            self->txTimer(generation, timeout);
        }
    });
}

void Endpoint::txTimer(uint64_t generation, bool timeout) {
    Actions actions;
    {
        platform::MutexLock lock(mutex_);
        if (closed_ || generation != txGeneration_) {
            return;
        }
        if (timeout && txState_ == TxState::WaitFlowControl) {
            endMessage(SendResult::FlowControlTimeout, actions);
        } else if (!timeout && txState_ == TxState::Consecutive) {
            sendConsecutive(actions); // STmin has passed
        }
    }
    run(actions);
}

void Endpoint::armRx() {
    const uint64_t generation = ++rxGeneration_;
    scheduler_.after(rxSettings_.nCr, [weak = weak_from_this(), generation] {
        if (auto self = weak.lock()) {
            self->rxTimer(generation);
        }
    });
}

void Endpoint::rxTimer(uint64_t generation) {
    Actions actions;
    {
        platform::MutexLock lock(mutex_);
        if (closed_ || generation != rxGeneration_ || !rxActive_) {
            return;
        }
        abortReception(ReceiveError::Timeout, actions);
    }
    run(actions);
}

void Endpoint::close() {
    Actions actions;
    {
        platform::MutexLock lock(mutex_);
        if (closed_) {
            return;
        }
        closed_ = true;
        if (txState_ != TxState::Idle) {
            actions.ended.push_back({current_.token, SendResult::Aborted});
        }
        for (auto& m : queue_) {
            actions.ended.push_back({m.token, SendResult::Aborted});
        }
        queue_.clear();
        current_ = {};
        txState_ = TxState::Idle;
        rxActive_ = false;
        rxBuffer_.clear();
        ++txGeneration_;
        ++rxGeneration_;
    }
    run(actions);
}

void Endpoint::run(Actions& actions) {
    if (actions.receiveFailed && events_.receiveFailed) {
        events_.receiveFailed(*actions.receiveFailed);
    }
    if (actions.firstFrame && events_.firstFrame) {
        events_.firstFrame(*actions.firstFrame);
    }
    if (actions.received && events_.received) {
        events_.received(std::move(*actions.received), actions.paddingError, actions.receivedFd);
    }
    for (const auto& e : actions.ended) {
        if (events_.sent) {
            events_.sent(e.token, e.result);
        }
    }
    if (!actions.frames.empty() && events_.transmit) {
        events_.transmit(actions.frames);
    }
}

} // namespace hx::engine::isotp
