#include "vni_link.h"

#include "frame_io.h"
#include "hx/wire/router.h"
#include "simulated_device.h"
#include "system_manager.h"

namespace hx::engine {

namespace {
constexpr uint8_t kFirstModuleId = 1;
constexpr uint8_t kLastModuleId = 253;
constexpr std::chrono::milliseconds kAcceptSlack{250};
} // namespace

VniLink::VniLink(SimulatedDevice& device, const ModuleRegistry& modules)
    : device_(device), registry_(modules) {}

VniLink::~VniLink() {
    stop();
}

bool VniLink::listen() {
    std::lock_guard lock(listenerMutex_);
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
        std::lock_guard lock(listenerMutex_);
        if (listener_) {
            listener_->shutdown();
        }
    }
    closeConnection();
    if (thread_.joinable()) {
        thread_.join();
    }
    scheduler_.stop();
    modules_.clear();
}

std::shared_ptr<platform::StreamSocket> VniLink::socket() {
    std::lock_guard lock(socketMutex_);
    return socket_;
}

void VniLink::closeConnection() {
    if (auto s = socket()) {
        s->shutdown();
    }
}

void VniLink::send(wire::ByteView frame) {
    if (auto s = socket()) {
        sendBytes(*s, frame);
    }
}

uint32_t VniLink::deviceTimeMs() const {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
    return static_cast<uint32_t>(ms.count());
}

void VniLink::run() {
    platform::StreamListener* listener = nullptr;
    {
        std::lock_guard lock(listenerMutex_);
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
        std::lock_guard lock(listenerMutex_);
        listener_.reset();
    }
    if (!accepted) {
        return; // nobody came in time (or stop): the link is over
    }
    std::shared_ptr<platform::StreamSocket> sock = std::move(accepted);
    {
        std::lock_guard lock(socketMutex_);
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
        const auto parsed = wire::parseVniMessage(r.payload);
        if (parsed.status == wire::ParseStatus::Ok) {
            onMessage(parsed.message);
        } else if (parsed.fault == wire::VniFault::SizeMismatch && parsed.message.header.sequence != 0 &&
                   !gone_) {
            const auto& h = parsed.message.header;
            const Answer a = errorAnswer(parsed.message);
            if (auto frame = wire::encodeVniFrame(wire::frame::kVniFromEngine,
                                                  {a.code, h.sequence, a.source, h.source}, a.data)) {
                send(*frame);
            }
        }
    }
    sock->shutdown();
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
        send(*frame);
    }
}

void VniLink::notify(uint8_t code, uint8_t moduleId, wire::ByteView data) {
    if (gone_) {
        return;
    }
    if (auto frame =
            wire::encodeVniFrame(wire::frame::kVniFromEngine,
                                 {code, wire::kUnsolicitedSequence, moduleId, clientId_.load()}, data)) {
        send(*frame);
    }
}

void VniLink::onMessage(const wire::VniMessage& m) {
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
    const auto answer = is(FaultAction::Error) ? std::optional(errorAnswer(m)) : execute(m);
    if (!answer || h.sequence == wire::kUnsolicitedSequence || is(FaultAction::Withhold)) {
        return;
    }
    const uint8_t destination = is(FaultAction::WrongClient) ? static_cast<uint8_t>(h.source + 1) : h.source;
    auto frame = wire::encodeVniFrame(wire::frame::kVniFromEngine,
                                      {answer->code, h.sequence, answer->source, destination}, answer->data);
    if (!frame) {
        return;
    }
    if (is(FaultAction::BadChecksum)) {
        frame->back() = static_cast<uint8_t>(frame->back() + 1);
    } else if (is(FaultAction::Truncate)) {
        frame->resize(std::max<size_t>(1, frame->size() / 2));
    } else if (is(FaultAction::Delay)) {
        scheduler_.after(std::chrono::milliseconds(fault->delayMs),
                         [this, f = std::move(*frame)] { send(f); });
        return;
    }
    send(*frame);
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
        auto module = registry_.create(m.data[0], ModuleContext{device_, *this, id, m.data[1]});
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
        auto data = handleControlCode(device_, m.data, deviceTimeMs());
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
