#include "iso15765_port.h"

#include <algorithm>

#include "hx/wire/codes.h"
#include "hx/wire/frame.h"

namespace hx::engine {

namespace {
constexpr size_t kMaxPairs = 10;
constexpr size_t kBatchHeader = 2;
constexpr size_t kRecordHeader = 2 + 8 + 4; // length, record header, identifier
// The longest message a pair takes in (longer ones get overflow): what an application's message
// holds, which also keeps every record within one notification.
constexpr uint32_t kMaxClassicReceive = 4095;
constexpr uint32_t kMaxFdReceive = 4124;

bool sameFrame(const BusFrame& a, const BusFrame& b) {
    return a.id == b.id && a.flags == b.flags && a.length == b.length &&
           std::equal(a.data.begin(), a.data.begin() + a.length, b.data.begin());
}

const char* sendFailure(isotp::SendResult result) {
    switch (result) {
    case isotp::SendResult::FlowControlTimeout:
        return "iso15765_flow_control_timeout";
    case isotp::SendResult::Overflow:
        return "iso15765_overflow";
    case isotp::SendResult::TooManyWaits:
        return "iso15765_too_many_waits";
    default:
        return nullptr;
    }
}

const char* receiveFailure(isotp::ReceiveError error) {
    switch (error) {
    case isotp::ReceiveError::Timeout:
        return "iso15765_consecutive_frame_timeout";
    case isotp::ReceiveError::WrongSequence:
        return "iso15765_wrong_sequence_number";
    case isotp::ReceiveError::Interrupted:
        return "iso15765_reception_interrupted";
    }
    return "iso15765_reception_failed";
}

uint8_t addressFlags(bool extendedId, bool addressed) {
    return static_cast<uint8_t>((extendedId ? isorec::kExtendedId : 0) |
                                (addressed ? isorec::kExtendedAddressing : 0));
}
} // namespace

IsoPort::IsoPort(const ModuleContext& context, CanFamily family, CanBus& bus,
                 std::chrono::milliseconds timeout)
    : ModulePort(context), family_(family), bus_(bus), timeout_(timeout),
      receivers_(std::make_shared<EndpointList>()), senders_(std::make_shared<EndpointList>()) {}

IsoPort::~IsoPort() {
    close();
}

std::optional<wire::Bytes> IsoPort::initialize(wire::ByteView data) {
    const auto init = decodeIsoInit(family_, data);
    if (!init) {
        return std::nullopt;
    }
    wire::Bytes reply;
    std::vector<EndpointPtr> ended;
    bool attach = false;
    {
        platform::MutexLock lock(mutex_);
        ended = clearLocked(); // a new initialisation starts clean
        config_ = *init;
        if (config_.bitRate == kDetectBitRate) {
            config_.bitRate = bus_.setup().bitRate;
            wire::putU32(reply, config_.bitRate);
        }
        loopback_ = false;
        fdDataLength_ = 64;
        settings_.clear();
        initialised_ = true;
        attach = !attached_;
        attached_ = true;
    }
    for (auto& e : ended) {
        e->close();
    }
    if (attach) {
        bus_.attach(*this);
    }
    bus_.announce(BusEvent::ModuleInitialised);
    return reply;
}

std::vector<IsoPort::EndpointPtr> IsoPort::clearLocked() {
    std::vector<EndpointPtr> ended;
    for (auto& [h, p] : pairs_) {
        ended.push_back(p.endpoint);
    }
    for (auto& [k, e] : singles_) {
        ended.push_back(e);
    }
    pairs_.clear();
    singles_.clear();
    rawFilters_.clear();
    clearPeriodics();
    written_.clear();
    rawInFlight_.clear();
    rebuildLists();
    return ended;
}

void IsoPort::uninitialize() {
    std::vector<EndpointPtr> ended;
    bool detach = false;
    {
        platform::MutexLock lock(mutex_);
        initialised_ = false;
        ended = clearLocked();
        batch_.clear();
        batchCount_ = 0;
        detach = attached_;
        attached_ = false;
    }
    for (auto& e : ended) {
        e->close();
    }
    if (detach) {
        bus_.detach(*this); // outside the lock: a delivery under way may need it
        bus_.announce(BusEvent::ModuleClosed);
    }
}

void IsoPort::rebuildLists() {
    auto receivers = std::make_shared<EndpointList>();
    auto senders = std::make_shared<EndpointList>();
    for (const auto& [h, p] : pairs_) {
        receivers->push_back(p.endpoint);
        senders->push_back(p.endpoint);
    }
    for (const auto& [k, e] : singles_) {
        senders->push_back(e);
    }
    receivers_ = std::move(receivers);
    senders_ = std::move(senders);
}

isotp::Settings IsoPort::baseSettings() const {
    isotp::Settings s;
    s.nBs = timeout_;
    s.nCr = timeout_;
    s.fdDataLength = fdDataLength_;
    return s;
}

IsoPort::EndpointPtr IsoPort::makeEndpoint(const isotp::Addressing& addressing,
                                           const isotp::Settings& settings, std::optional<IsoFilter> pair) {
    isotp::Events ev;
    const std::weak_ptr<IsoPort> weak = weak_from_this();
    ev.transmit = [weak](std::span<const BusFrame> frames) {
        if (auto self = weak.lock()) {
            self->bus_.transmit(frames, self.get());
        }
    };
    ev.sent = [weak](uint64_t token, isotp::SendResult result) {
        if (auto self = weak.lock()) {
            self->transmitted(token, result);
        }
    };
    if (pair) {
        ev.received = [weak, filter = *pair](wire::Bytes payload, bool paddingError, bool /*fd*/) {
            if (auto self = weak.lock()) {
                self->received(filter, std::move(payload), paddingError);
            }
        };
        ev.receiveFailed = [weak](isotp::ReceiveError error) {
            if (auto self = weak.lock()) {
                self->sink_.note(self->moduleId_, receiveFailure(error));
            }
        };
        ev.firstFrame = [weak, filter = *pair](uint32_t) {
            if (auto self = weak.lock()) {
                self->firstFrame(filter);
            }
        };
    }
    return std::make_shared<isotp::Endpoint>(scheduler_, addressing, settings, std::move(ev));
}

std::optional<wire::Bytes> IsoPort::write(wire::ByteView data) {
    auto w = decodeIsoWrite(family_, data);
    if (!w || !send(std::move(*w), false)) {
        return std::nullopt;
    }
    return wire::Bytes{};
}

bool IsoPort::fitsOneFrame(const IsoWrite& w) const {
    const size_t off = w.addressByte ? 1 : 0;
    const bool fdFrames = (w.options & isoopt::kFdFrames) != 0;
    const size_t capacity = fdFrames && fdDataLength_ > 8 ? fdDataLength_ - 2 - off : 7 - off;
    return w.payload.size() <= capacity;
}

bool IsoPort::send(IsoWrite w, bool singleFrameOnly) {
    // A periodic firing may race an Uninitialize: nothing goes out once the module stopped.
    if (!w.transport) {
        {
            platform::MutexLock lock(mutex_);
            if (!initialised_) {
                return false;
            }
            rawInFlight_.push_back(w.frame);
        }
        bus_.transmit(w.frame, this);
        return true;
    }
    const bool extendedId = (w.options & isoopt::kExtendedId) != 0;
    EndpointPtr endpoint;
    isotp::Settings settings;
    uint64_t token = 0;
    {
        platform::MutexLock lock(mutex_);
        if (!initialised_) {
            return false;
        }
        for (const auto& [h, p] : pairs_) {
            if (p.filter.txId == w.id && ((p.filter.options & isoopt::kExtendedId) != 0) == extendedId &&
                p.filter.txAddressByte == w.addressByte) {
                endpoint = p.endpoint;
                break;
            }
        }
        // Without a pair no flow control can come back: only what fits one single frame can go.
        if ((singleFrameOnly || !endpoint) && !fitsOneFrame(w)) {
            return false;
        }
        if (endpoint) {
            settings = endpoint->settings();
        } else {
            settings = baseSettings();
            const SingleKey key{w.id, extendedId, w.addressByte ? *w.addressByte : -1};
            auto& single = singles_[key];
            if (!single) {
                single = makeEndpoint({.txId = w.id,
                                       .rxId = isotp::kNoRxId,
                                       .extendedId = extendedId,
                                       .txAddressByte = w.addressByte},
                                      settings, std::nullopt);
                rebuildLists();
            }
            endpoint = single;
        }
        settings.pad = (w.options & isoopt::kPadding) != 0;
        settings.fd = (w.options & isoopt::kFdFrames) != 0;
        settings.bitRateSwitch = (w.options & isoopt::kBitRateSwitch) != 0;
        settings.highVoltage = w.highVoltage;
        if (classicFrames(family_)) {
            settings.padValue = 0x00; // the classic module is given no pad value
        }
        token = nextToken_++;
        written_[token] = {w.id, extendedId, w.addressByte, settings.pad, w.payload};
    }
    endpoint->send(std::move(w.payload), token, settings);
    return true;
}

std::optional<IsoPeriodic> IsoPort::decodePeriodic(wire::ByteView data) const {
    return decodeIsoPeriodic(family_, data);
}

bool IsoPort::periodicAllowed(const IsoPeriodic& periodic) const {
    // A periodic transport message is always one single frame: nothing waits for flow control.
    return !periodic.message.transport || fitsOneFrame(periodic.message);
}

void IsoPort::sendPeriodic(IsoPeriodic periodic) {
    // A frame data length lowered since the start may leave it too long for one frame: such a
    // firing is skipped rather than sent segmented.
    send(std::move(periodic.message), true);
}

std::optional<wire::Bytes> IsoPort::startFilter(wire::ByteView data) {
    const auto filter = decodeIsoFilter(family_, data);
    if (!filter) {
        return std::nullopt;
    }
    uint8_t handle = 0;
    {
        platform::MutexLock lock(mutex_);
        const auto h = freeHandle(rawFilters_, pairs_);
        if (!h) {
            return std::nullopt;
        }
        handle = *h;
        if (filter->type != 3) {
            rawFilters_[handle] = filter->raw;
        } else {
            if (pairs_.size() >= kMaxPairs) {
                return std::nullopt;
            }
            const bool extendedId = (filter->options & isoopt::kExtendedId) != 0;
            for (const auto& [h, p] : pairs_) {
                // Two pairs may not claim the same remote side.
                if (p.filter.rxId == filter->rxId && p.filter.rxAddressByte == filter->rxAddressByte &&
                    ((p.filter.options & isoopt::kExtendedId) != 0) == extendedId) {
                    return std::nullopt;
                }
            }
            auto settings = baseSettings();
            settings.pad = (filter->options & isoopt::kPadding) != 0; // its flow control, and what it expects
            settings.maxReceiveLength = classicFrames(family_) ? kMaxClassicReceive : kMaxFdReceive;
            auto endpoint = makeEndpoint({.txId = filter->txId,
                                          .rxId = filter->rxId,
                                          .extendedId = extendedId,
                                          .txAddressByte = filter->txAddressByte,
                                          .rxAddressByte = filter->rxAddressByte},
                                         settings, *filter);
            pairs_[handle] = {*filter, std::move(endpoint)};
            rebuildLists();
        }
    }
    if (filter->type == 1) {
        bus_.announce(BusEvent::FilterStarted);
    }
    return wire::Bytes{handle};
}

std::optional<wire::Bytes> IsoPort::stopFilters(std::optional<uint8_t> handle) {
    std::vector<EndpointPtr> ended;
    {
        platform::MutexLock lock(mutex_);
        if (!handle) {
            for (auto& [h, p] : pairs_) {
                ended.push_back(p.endpoint);
            }
            pairs_.clear();
            rawFilters_.clear();
        } else if (const auto it = pairs_.find(*handle); it != pairs_.end()) {
            ended.push_back(it->second.endpoint);
            pairs_.erase(it);
        } else if (rawFilters_.erase(*handle) == 0) {
            return std::nullopt;
        }
        rebuildLists();
    }
    for (auto& e : ended) {
        e->close();
    }
    return wire::Bytes{};
}

std::optional<wire::Bytes> IsoPort::ioControl(wire::ByteView data) {
    const auto c = decodeIsoIoControl(family_, data);
    if (!c) {
        return std::nullopt;
    }
    std::vector<EndpointPtr> targets;
    {
        platform::MutexLock lock(mutex_);
        if (c->pair) {
            const auto it = pairs_.find(*c->pair);
            if (it == pairs_.end()) {
                return std::nullopt;
            }
            targets.push_back(it->second.endpoint);
        }
        switch (c->code) {
        case isoio::kDataRate:
            config_.bitRate = c->value;
            break;
        case isoio::kDataPhaseRate:
            config_.dataRate = c->value;
            break;
        case isoio::kLoopback:
            loopback_ = c->value != 0;
            break;
        case isoio::kFdDataLength:
            fdDataLength_ = static_cast<uint8_t>(c->value);
            for (auto& [h, p] : pairs_) {
                targets.push_back(p.endpoint);
            }
            for (auto& [k, e] : singles_) {
                targets.push_back(e);
            }
            break;
        default:
            break;
        }
        settings_[c->code] = c->value;
    }
    const auto byte = static_cast<uint8_t>(c->value);
    const auto override = [&]() -> std::optional<uint8_t> {
        return c->value == isoio::kUsePeers ? std::nullopt : std::optional(byte);
    };
    for (auto& e : targets) {
        auto s = e->settings();
        switch (c->code) {
        case isoio::kBlockSize:
            s.blockSize = byte;
            break;
        case isoio::kStMin:
            s.stMin = byte;
            break;
        case isoio::kBlockSizeTx:
            s.blockSizeTx = override();
            break;
        case isoio::kStMinTx:
            s.stMinTx = override();
            break;
        case isoio::kWaitFrameMax:
            s.waitFrameMax = byte;
            break;
        case isoio::kPadValue:
            s.padValue = byte;
            break;
        case isoio::kFdDataLength:
            s.fdDataLength = byte;
            break;
        default:
            break;
        }
        e->setSettings(s);
    }
    return wire::Bytes{};
}

void IsoPort::transmitted(uint64_t token, isotp::SendResult result) {
    Written w;
    {
        platform::MutexLock lock(mutex_);
        const auto it = written_.find(token);
        if (it == written_.end()) {
            return; // the module was reset meanwhile
        }
        w = std::move(it->second);
        written_.erase(it);
    }
    if (result != isotp::SendResult::Done) {
        // Ended on the wire: no transmit-done record. (Aborted: the module was reset or closed.)
        if (const char* event = sendFailure(result)) {
            sink_.note(moduleId_, event);
        }
        return;
    }
    const auto flags = static_cast<uint8_t>(isorec::kTransmitDone | isorec::kTxIndication |
                                            addressFlags(w.extendedId, w.addressByte.has_value()) |
                                            (w.padded ? isorec::kPadding : 0));
    record(flags, true, w.id, w.addressByte, w.payload);
}

void IsoPort::received(const IsoFilter& pair, wire::Bytes payload, bool paddingError) {
    const auto flags = static_cast<uint8_t>(
        addressFlags((pair.options & isoopt::kExtendedId) != 0, pair.rxAddressByte.has_value()) |
        (paddingError && classicFrames(family_) ? isorec::kPadding : 0));
    record(flags, true, pair.rxId, pair.rxAddressByte, payload);
}

void IsoPort::firstFrame(const IsoFilter& pair) {
    const auto flags =
        static_cast<uint8_t>(isorec::kFirstFrame | addressFlags((pair.options & isoopt::kExtendedId) != 0,
                                                                pair.rxAddressByte.has_value()));
    record(flags, true, pair.rxId, pair.rxAddressByte, {});
}

uint32_t IsoPort::deviceMicros() const {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(BusClock::now() - epoch_).count());
}

void IsoPort::record(uint8_t flags, bool transport, uint32_t id, std::optional<uint8_t> addressByte,
                     wire::ByteView payload) {
    const size_t size = kRecordHeader + (addressByte ? 1 : 0) + payload.size();
    wire::Bytes full;
    {
        platform::MutexLock lock(mutex_);
        if (!initialised_) {
            return;
        }
        if (batchCount_ > 0 && batch_.size() + size > wire::kMaxVniData) {
            full.swap(batch_); // this one does not fit: what waits goes first
            batchCount_ = 0;
        }
        if (batch_.empty()) {
            batch_.assign(kBatchHeader, 0);
        }
        appendIsoRecord(batch_, flags, transport, deviceMicros(), id, addressByte, payload);
        ++batchCount_;
        batch_[0] = static_cast<uint8_t>(batchCount_ >> 8);
        batch_[1] = static_cast<uint8_t>(batchCount_);
    }
    if (!full.empty()) {
        sink_.notify(wire::notify::kRxCallBack, moduleId_, full);
    }
}

void IsoPort::onFrame(const BusFrame& frame) {
    if (classicFrames(family_) && (frame.flags & BusFrame::kFd) != 0) {
        return; // a classic controller cannot take part in a CAN FD frame
    }
    std::shared_ptr<const EndpointList> receivers;
    {
        platform::MutexLock lock(mutex_);
        if (!initialised_) {
            return;
        }
        receivers = receivers_;
    }
    for (const auto& e : *receivers) {
        if (e->onFrame(frame)) {
            return; // a transport frame of a pair is never forwarded raw
        }
    }
    {
        platform::MutexLock lock(mutex_);
        if (!passesFilters(rawFilters_, frame)) {
            return;
        }
    }
    record(frame.extended() ? isorec::kExtendedId : 0, false, frame.id, std::nullopt, frame.payload());
}

void IsoPort::onSent(const BusFrame& frame) {
    std::shared_ptr<const EndpointList> senders;
    bool raw = false;
    {
        platform::MutexLock lock(mutex_);
        if (!initialised_) {
            return;
        }
        const auto it = std::find_if(rawInFlight_.begin(), rawInFlight_.end(),
                                     [&](const BusFrame& f) { return sameFrame(f, frame); });
        if (it != rawInFlight_.end()) {
            rawInFlight_.erase(it);
            raw = true;
        } else {
            senders = senders_;
        }
    }
    if (raw) {
        // The echo of a frame written raw.
        record(static_cast<uint8_t>(isorec::kTransmitDone | isorec::kTxMsgType |
                                    (frame.extended() ? isorec::kExtendedId : 0)),
               false, frame.id, std::nullopt, frame.payload());
        return;
    }
    for (const auto& e : *senders) {
        e->onSent(frame);
    }
}

void IsoPort::onIdle() {
    wire::Bytes batch;
    {
        platform::MutexLock lock(mutex_);
        batch.swap(batch_);
        batchCount_ = 0;
    }
    if (!batch.empty()) {
        sink_.notify(wire::notify::kRxCallBack, moduleId_, batch);
    }
    sink_.flush();
}

} // namespace hx::engine
