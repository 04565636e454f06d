#include "vni_link.h"

#include "frame_io.h"
#include "hx/wire/router.h"
#include "journal.h"
#include "simulated_device.h"
#include "system_manager.h"

namespace hx::engine {

namespace {
constexpr uint8_t kFirstModuleId = 1;
constexpr uint8_t kLastModuleId = 253;
constexpr std::chrono::milliseconds kAcceptSlack{250};
// Gathered notifications go out once this many bytes wait, whether or not a flush comes.
constexpr size_t kFlushThreshold = 32 * 1024;

// The reply code of another request than the one answered (a reply to the wrong request).
uint8_t otherReplyCode(uint8_t reply) {
    if (reply <= 223) {
        return static_cast<uint8_t>(reply + 2 <= 222 ? reply + 2 : 2);
    }
    // The replies of the global commands, each to another of them.
    switch (reply) {
    case wire::cmd::kClientRegisterReply:
        return wire::cmd::kServerUnregisterReply;
    case wire::cmd::kServerUnregisterReply:
        return wire::cmd::kServerOpenReply;
    case wire::cmd::kServerOpenReply:
        return wire::cmd::kServerCloseReply;
    default:
        return wire::cmd::kClientRegisterReply;
    }
}

// The answer as a dishonest device gives it: well framed, but not what was asked for.
void falsify(wire::VniHeader& header, wire::Bytes& data, const FaultRule& fault) {
    switch (fault.action) {
    case FaultAction::Short:
        data.resize(data.size() - std::min<size_t>(fault.shortBy, data.size()));
        break;
    case FaultAction::WrongSequence:
        header.sequence = static_cast<uint8_t>(header.sequence == 255 ? 1 : header.sequence + 1);
        break;
    case FaultAction::WrongCode:
        header.command = otherReplyCode(header.command);
        break;
    case FaultAction::WrongControl:
        if (header.command == wire::cmd::kSysMngrIoControlReply && !data.empty()) {
            data[0] = static_cast<uint8_t>(data[0] + 1);
        }
        break;
    default:
        break;
    }
}

} // namespace

VniLink::VniLink(SimulatedDevice& device, const ModuleRegistry& modules, Journal& journal)
    : device_(device), registry_(modules), journal_(journal),
      journalLink_(vniJournalLink(device.facts().port)) {}

VniLink::~VniLink() {
    stop();
}

bool VniLink::listen() {
    platform::MutexLock lock(listenerMutex_);
    listener_ = platform::listenLoopback(0);
    port_ = listener_ ? listener_->port() : 0;
    return port_ != 0;
}

uint16_t VniLink::port() const {
    return port_;
}

void VniLink::start() {
    thread_ = std::thread([this] { run(); });
}

void VniLink::stop() {
    if (stopped_.exchange(true)) {
        return;
    }
    {
        platform::MutexLock lock(listenerMutex_);
        if (listener_) {
            listener_->shutdown();
        }
    }
    closeConnection();
    if (thread_.joinable()) {
        thread_.join();
    }
    scheduler_.stop();
    modules_.clear(); // leaves the buses: no notification comes after this
    platform::MutexLock lock(sendMutex_);
    pending_.clear();
}

std::shared_ptr<platform::StreamSocket> VniLink::socket() {
    platform::MutexLock lock(socketMutex_);
    return socket_;
}

void VniLink::closeConnection() {
    if (auto s = socket()) {
        s->shutdown();
    }
}

void VniLink::send(wire::Bytes frame, const std::optional<FaultRule>& fault) {
    platform::MutexLock lock(sendMutex_);
    if (journal_.active()) {
        journal_.recordFrame(journalLink_, JournalDirection::Sent, frame, spoilNote(fault));
    }
    spoil(frame, fault);
    pending_.insert(pending_.end(), frame.begin(), frame.end());
    flushLocked();
}

void VniLink::flushLocked() {
    if (pending_.empty()) {
        return;
    }
    // A client that reads slowly holds back the senders (the bus, the timers) rather than losing
    // frames, as a device's link would; closing the link (stop) ends the wait.
    if (auto s = socket(); s && !sendBytes(*s, pending_, std::nullopt)) {
        // Part of it may have gone: the stream is out of step and the link is over.
        s->shutdown();
    }
    pending_.clear();
}

void VniLink::flush() {
    platform::MutexLock lock(sendMutex_);
    flushLocked();
}

void VniLink::note(uint8_t moduleId, std::string_view event) {
    if (journal_.active()) {
        journal_.record(journalLink_, JournalDirection::Sent, 0, wire::Bytes{moduleId}, event);
    }
}

uint32_t VniLink::deviceTimeMicros() const {
    // The clock of the frame records' time stamps: microseconds since the link started, wrapping.
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started_);
    return static_cast<uint32_t>(us.count());
}

void VniLink::run() {
    platform::StreamListener* listener = nullptr;
    {
        platform::MutexLock lock(listenerMutex_);
        listener = listener_.get();
    }
    if (listener == nullptr) {
        return;
    }
    // Only this thread resets the listener, so it outlives the accept; stop() may wake it. The
    // window starts a little before the open result goes out, so it gets that much slack to
    // cover the library's whole retry time after the result.
    auto accepted = listener->accept(wire::kVniAcceptWindow + kAcceptSlack);
    {
        // One connection per open: later attempts are refused rather than left waiting.
        platform::MutexLock lock(listenerMutex_);
        listener_.reset();
    }
    if (!accepted) {
        return; // nobody came in time (or stop): the link is over
    }
    std::shared_ptr<platform::StreamSocket> sock = std::move(accepted);
    {
        platform::MutexLock lock(socketMutex_);
        socket_ = sock;
    }
    if (stopped_) {
        sock->shutdown(); // stop() may have looked for the socket before it was stored
    }
    started_ = std::chrono::steady_clock::now();
    for (const auto& rule : device_.faults().timed()) {
        scheduler_.after(std::chrono::milliseconds(rule.afterMs), [this, rule] {
            if (rule.action == FaultAction::Disconnect) {
                reportDisconnected();
            } else {
                closeConnection();
            }
        });
    }
    for (;;) {
        const FrameRead r = readFrame(*sock);
        if (r.outcome == ReadOutcome::Closed || r.outcome == ReadOutcome::Broken) {
            break;
        }
        if (r.outcome != ReadOutcome::Frame || r.type != wire::frame::kVniToEngine) {
            continue;
        }
        if (journal_.active()) {
            journal_.record(journalLink_, JournalDirection::Received,
                            r.payload.empty() ? uint8_t{0} : r.payload[0], r.payload);
        }
        const auto parsed = wire::parseVniMessage(r.payload);
        if (parsed.status == wire::ParseStatus::Ok) {
            onMessage(parsed.message);
        } else if (parsed.fault == wire::VniFault::SizeMismatch &&
                   wire::isRequestCode(parsed.message.header.command) && !gone_) {
            // A request whose size does not add up cannot be carried out: refused, whatever its
            // sequence number.
            reply(parsed.message, errorAnswer(parsed.message), std::nullopt);
        }
    }
    sock->shutdown();
    modules_.clear(); // the client is gone: its modules leave their buses
}

VniLink::Answer VniLink::errorAnswer(const wire::VniMessage& m) const {
    const auto& h = m.header;
    const uint8_t detail = h.command == wire::cmd::kSysMngrIoControl && !m.data.empty() ? m.data[0] : 0;
    return {wire::notify::kFirmwareError, h.destination, {h.command, detail}};
}

void VniLink::reportDisconnected() {
    if (gone_.exchange(true)) {
        return; // reported once
    }
    if (auto frame = wire::encodeVniFrame(wire::frame::kVniFromEngine,
                                          {wire::notify::kDeviceDisconnected, wire::kUnsolicitedSequence,
                                           wire::kSystemManagerId, clientId_.load()},
                                          {})) {
        send(std::move(*frame));
    }
}

void VniLink::sendScripted(const ScriptedMessage& m) {
    if (gone_) {
        return;
    }
    if (auto frame = wire::encodeVniFrame(wire::frame::kVniFromEngine,
                                          {m.code, m.sequence, m.source, clientId_.load()}, m.data)) {
        send(std::move(*frame));
    }
}

void VniLink::notify(uint8_t code, uint8_t moduleId, wire::ByteView data) {
    if (data.size() > wire::kMaxVniData) {
        return;
    }
    // Framed in place: no allocation per notification once the buffer has grown.
    const size_t payload = wire::kVniHeaderSize + data.size();
    const uint8_t header[] = {wire::frame::kVniFromEngine,
                              static_cast<uint8_t>(payload >> 8),
                              static_cast<uint8_t>(payload),
                              code,
                              wire::kUnsolicitedSequence,
                              moduleId,
                              clientId_.load(),
                              static_cast<uint8_t>(data.size() >> 8),
                              static_cast<uint8_t>(data.size())};
    platform::MutexLock lock(sendMutex_);
    if (gone_) {
        return; // checked under the lock: nothing slips in after DEVICE DISCONNECTED
    }
    const size_t start = pending_.size();
    pending_.insert(pending_.end(), std::begin(header), std::end(header));
    pending_.insert(pending_.end(), data.begin(), data.end());
    pending_.push_back(wire::checksum(wire::ByteView(pending_).subspan(start)));
    if (journal_.active()) {
        journal_.record(journalLink_, JournalDirection::Sent, code,
                        wire::ByteView(pending_).subspan(start + wire::kFrameHeaderSize, payload));
    }
    if (pending_.size() >= kFlushThreshold) {
        flushLocked();
    }
}

void VniLink::onMessage(const wire::VniMessage& m) {
    answerRequest(m);
    if (scriptsDue_) {
        // After the registration reply has gone out, so the client knows its id by then.
        scriptsDue_ = false;
        for (const auto& s : device_.facts().sends) {
            scheduler_.after(std::chrono::milliseconds(s.afterMs), [this, s] { sendScripted(s); });
        }
    }
}

void VniLink::answerRequest(const wire::VniMessage& m) {
    if (gone_ || !wire::isRequestCode(m.header.command)) {
        return; // the device is gone, or a reply the simulated device never asked for
    }
    const auto& h = m.header;
    std::optional<uint8_t> controlCode;
    if (h.command == wire::cmd::kSysMngrIoControl && h.destination == wire::kSystemManagerId &&
        !m.data.empty()) {
        controlCode = m.data[0];
    }
    const auto fault = device_.faults().forRequest(h.command, controlCode);
    const auto is = [&fault](FaultAction a) { return fault.has_value() && fault->action == a; };
    if (is(FaultAction::Close)) {
        closeConnection();
        return;
    }
    if (is(FaultAction::Disconnect)) {
        reportDisconnected();
        return;
    }
    auto answer = is(FaultAction::Error) ? std::optional(errorAnswer(m)) : execute(m);
    if (!answer || is(FaultAction::Withhold)) {
        return;
    }
    // A request sent without waiting is carried out silently; only its refusal is answered.
    if (h.sequence == wire::kUnsolicitedSequence && answer->code != wire::notify::kFirmwareError) {
        return;
    }
    reply(m, std::move(*answer), fault);
}

void VniLink::reply(const wire::VniMessage& request, Answer answer, const std::optional<FaultRule>& fault) {
    const auto& h = request.header;
    const auto is = [&fault](FaultAction a) { return fault.has_value() && fault->action == a; };
    const uint8_t destination = is(FaultAction::WrongClient) ? static_cast<uint8_t>(h.source + 1) : h.source;
    wire::VniHeader header{answer.code, h.sequence, answer.source, destination};
    if (fault) {
        falsify(header, answer.data, *fault);
    }
    auto message = wire::encodeVniMessage(header, answer.data);
    if (!message) {
        return;
    }
    if (is(FaultAction::Garble)) {
        // The declared data size no longer matches the data that follows.
        const auto declared = static_cast<uint16_t>(answer.data.size() + 1);
        (*message)[4] = static_cast<uint8_t>(declared >> 8);
        (*message)[5] = static_cast<uint8_t>(declared & 0xFF);
    }
    auto frame = wire::encodeFrame(wire::frame::kVniFromEngine, *message);
    if (!frame) {
        return;
    }
    if (is(FaultAction::Delay)) {
        scheduler_.after(std::chrono::milliseconds(fault->delayMs),
                         [this, f = std::move(*frame)]() mutable { send(std::move(f)); });
        return;
    }
    send(std::move(*frame), fault);
}

std::optional<VniLink::Answer> VniLink::execute(const wire::VniMessage& m) {
    const auto& h = m.header;
    const auto reply = wire::replyCodeFor(h.command);
    if (!reply) {
        return std::nullopt; // a request that has no reply
    }
    if (h.command == wire::cmd::kClientRegister && h.destination == wire::kSystemManagerId) {
        if (!registered_) {
            registered_ = true;
            clientId_ = device_.facts().firstClientId;
            scriptsDue_ = !scriptsStarted_ && !device_.facts().sends.empty();
            scriptsStarted_ = true;
        }
        return Answer{*reply, wire::kSystemManagerId, {clientId_.load()}};
    }
    if (!registered_ || h.source != clientId_.load()) {
        return errorAnswer(m); // only the registered client is served
    }
    if (h.destination == wire::kSystemManagerId) {
        return executeGlobal(m);
    }
    const auto it = modules_.find(h.destination);
    if (it == modules_.end()) {
        return errorAnswer(m);
    }
    auto data = it->second->handle(h.command, m.data);
    if (!data) {
        return errorAnswer(m);
    }
    return Answer{*reply, h.destination, std::move(*data)};
}

std::optional<VniLink::Answer> VniLink::executeGlobal(const wire::VniMessage& m) {
    const auto& h = m.header;
    const uint8_t reply = *wire::replyCodeFor(h.command);
    switch (h.command) {
    case wire::cmd::kServerUnregister:
        registered_ = false;
        modules_.clear(); // a client's modules end with it
        clientId_ = wire::kUnassignedClientId;
        return Answer{reply, wire::kSystemManagerId, {}};
    case wire::cmd::kServerOpen: {
        if (m.data.size() != 3) {
            return errorAnswer(m);
        }
        uint8_t id = kFirstModuleId;
        while (id <= kLastModuleId && modules_.contains(id)) {
            ++id;
        }
        if (id > kLastModuleId) {
            return errorAnswer(m);
        }
        auto module =
            registry_.create(m.data[0], ModuleContext{device_, *this, id, m.data[1], scheduler_, started_});
        if (!module) {
            return errorAnswer(m);
        }
        modules_.emplace(id, std::move(module));
        return Answer{reply, wire::kSystemManagerId, {id}};
    }
    case wire::cmd::kServerClose:
        if (m.data.size() != 1 || modules_.erase(m.data[0]) == 0) {
            return errorAnswer(m);
        }
        return Answer{reply, wire::kSystemManagerId, {}};
    case wire::cmd::kSysMngrIoControl: {
        auto data = handleControlCode(device_, m.data, deviceTimeMicros());
        if (!data) {
            return errorAnswer(m);
        }
        return Answer{reply, wire::kSystemManagerId, std::move(*data)};
    }
    default:
        return errorAnswer(m);
    }
}

} // namespace hx::engine
