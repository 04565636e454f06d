#include "router_link.h"

#include <algorithm>

#include "frame_io.h"
#include "hx/wire/frame.h"
#include "hx/wire/router.h"

namespace hx::engine {

namespace {

// A result that does not parse: an open success without its port, a discovery entry without its
// terminator, a close result without its status.
wire::Bytes garbledPayload(uint8_t resultType) {
    switch (resultType) {
    case wire::frame::kOpenResult:
        return {wire::kStatusSuccess};
    case wire::frame::kDiscoveryResult:
        return {wire::kStatusSuccess, static_cast<uint8_t>(wire::PortType::Usb), 'U', 'S', 'B'};
    default:
        return {};
    }
}

// The result type of another request than the one answered.
uint8_t otherResultType(uint8_t resultType) {
    switch (resultType) {
    case wire::frame::kDiscoveryResult:
        return wire::frame::kOpenResult;
    case wire::frame::kOpenResult:
        return wire::frame::kCloseResult;
    default:
        return wire::frame::kDiscoveryResult;
    }
}

// The result as a dishonest engine gives it: well framed, but not what was asked for.
wire::Bytes falsified(wire::Bytes frame, const FaultRule& fault) {
    const auto header = wire::parseFrameHeader(frame);
    if (!header) {
        return frame;
    }
    if (fault.action == FaultAction::Garble) {
        return *wire::encodeFrame(header->type, garbledPayload(header->type));
    }
    if (fault.action == FaultAction::WrongCode) {
        const auto payload = wire::ByteView(frame).subspan(wire::kFrameHeaderSize, header->length);
        return *wire::encodeFrame(otherResultType(header->type), payload);
    }
    return frame;
}

} // namespace

RouterSession::RouterSession(World& world, std::unique_ptr<platform::StreamSocket> socket)
    : world_(world), socket_(std::move(socket)) {}

RouterSession::~RouterSession() {
    stop();
}

void RouterSession::start() {
    thread_ = std::thread([this] { run(); });
}

void RouterSession::stop() {
    stopEvent_.set();
    socket_->shutdown();
    if (thread_.joinable()) {
        thread_.join();
    }
    closeDevice(); // the thread has ended: nobody else touches the device now
}

void RouterSession::run() {
    for (;;) {
        const FrameRead r = readFrame(*socket_);
        if (r.outcome == ReadOutcome::Closed || r.outcome == ReadOutcome::Broken) {
            break;
        }
        if (r.outcome != ReadOutcome::Frame) {
            continue;
        }
        world_.journal.record(kRouterJournalLink, JournalDirection::Received, r.type, r.payload);
        switch (r.type) {
        case wire::frame::kDiscoveryRequest:
            onDiscovery(r.payload);
            break;
        case wire::frame::kOpenRequest:
            onOpen(r.payload);
            break;
        case wire::frame::kCloseRequest:
            onClose();
            break;
        default:
            break; // not a router-link request: dropped
        }
    }
    socket_->shutdown();
    closeDevice();
    finished_ = true;
}

void RouterSession::respond(wire::Bytes frame, const std::optional<FaultRule>& fault) {
    if (fault) {
        switch (fault->action) {
        case FaultAction::Withhold:
            return;
        case FaultAction::Close:
            socket_->shutdown();
            return;
        case FaultAction::Delay:
            if (stopEvent_.wait(platform::Millis(fault->delayMs))) {
                return; // stopping
            }
            break;
        case FaultAction::Garble:
        case FaultAction::WrongCode:
            frame = falsified(std::move(frame), *fault);
            break;
        default:
            break;
        }
    }
    world_.journal.recordFrame(kRouterJournalLink, JournalDirection::Sent, frame, spoilNote(fault));
    spoil(frame, fault);
    sendBytes(*socket_, frame);
}

void RouterSession::onDiscovery(wire::ByteView payload) {
    const auto fault = world_.discoveryFaults.forRouter(RouterStage::Discovery);
    const auto request = wire::parseDiscoveryRequest(payload);
    uint8_t status = world_.discoveryStatus;
    std::vector<wire::DiscoveredPort> ports;
    if (!request || (fault && fault->action == FaultAction::Error)) {
        status = status != 0 ? status : open_status::kInjected;
    } else if (status == wire::kStatusSuccess) {
        for (const auto& d : world_.devices) {
            const auto& facts = d->facts();
            const bool typeMatches =
                request->portTypeFilter == 0 || request->portTypeFilter == static_cast<uint8_t>(facts.type);
            const bool productMatches =
                facts.type != wire::PortType::Usb || facts.productId == request->productId;
            if (typeMatches && productMatches) {
                ports.push_back({facts.type, facts.port});
            }
        }
    }
    auto frame = wire::encodeDiscoveryResult(status, ports);
    if (!frame) {
        frame = wire::encodeDiscoveryResult(status, {}); // too many devices for one frame
    }
    respond(std::move(*frame), fault);
}

void RouterSession::onOpen(wire::ByteView payload) {
    const auto request = wire::parseOpenRequest(payload);
    SimulatedDevice* device = nullptr;
    if (request) {
        for (const auto& d : world_.devices) {
            if (d->answersTo(request->type, request->name)) {
                device = d.get();
                break;
            }
        }
    }
    const auto fault = device != nullptr ? device->faults().forRouter(RouterStage::Open) : std::nullopt;
    uint8_t status = wire::kStatusSuccess;
    if (device == nullptr) {
        status = open_status::kNoSuchDevice;
    } else if (fault && fault->action == FaultAction::Error) {
        status = open_status::kInjected;
    } else if (device->facts().openStatus != 0) {
        status = device->facts().openStatus;
    } else if (device_ != nullptr) {
        status = open_status::kAlreadyOpen;
    } else if (!device->claim()) {
        status = open_status::kDeviceBusy;
    } else {
        auto link = std::make_unique<VniLink>(*device, world_.modules, world_.journal);
        if (!link->listen()) {
            device->release();
            status = open_status::kNoVniPort;
        } else {
            device_ = device;
            device_->withState([](DeviceState& s) { ++s.opens; });
            link->start();
            link_ = std::move(link);
        }
    }
    respond(wire::encodeOpenResult(status, status == wire::kStatusSuccess ? link_->port() : 0), fault);
}

void RouterSession::onClose() {
    const auto fault = device_ != nullptr ? device_->faults().forRouter(RouterStage::Close) : std::nullopt;
    const bool refused = fault && fault->action == FaultAction::Error;
    if (!refused) {
        closeDevice();
    }
    respond(wire::encodeCloseResult(refused ? open_status::kInjected : wire::kStatusSuccess), fault);
}

void RouterSession::closeDevice() {
    if (link_) {
        link_->stop();
        link_.reset();
    }
    if (device_ != nullptr) {
        device_->release();
        device_ = nullptr;
    }
}

RouterLinkServer::RouterLinkServer(World& world) : world_(world) {}

RouterLinkServer::~RouterLinkServer() {
    stop();
}

bool RouterLinkServer::listen(uint16_t port) {
    listener_ = platform::listenLoopback(port);
    port_ = listener_ ? listener_->port() : 0;
    return listener_ != nullptr;
}

uint16_t RouterLinkServer::port() const {
    return port_;
}

void RouterLinkServer::start() {
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

void RouterLinkServer::stop() {
    {
        platform::MutexLock lock(sessionsMutex_);
        stopping_ = true;
    }
    if (listener_) {
        listener_->shutdown();
    }
    if (acceptThread_.joinable()) {
        acceptThread_.join();
    }
    listener_.reset(); // the port is free again
    std::vector<std::unique_ptr<RouterSession>> sessions;
    {
        platform::MutexLock lock(sessionsMutex_);
        sessions.swap(sessions_);
    }
    sessions.clear(); // each session stops and joins as it is destroyed
}

void RouterLinkServer::reapFinished() {
    std::vector<std::unique_ptr<RouterSession>> done;
    {
        platform::MutexLock lock(sessionsMutex_);
        auto it =
            std::partition(sessions_.begin(), sessions_.end(), [](const auto& s) { return !s->finished(); });
        std::move(it, sessions_.end(), std::back_inserter(done));
        sessions_.erase(it, sessions_.end());
    }
}

void RouterLinkServer::acceptLoop() {
    for (;;) {
        auto socket = listener_->accept(std::nullopt); // idle wait; stop() wakes it
        if (!socket) {
            return;
        }
        reapFinished();
        auto session = std::make_unique<RouterSession>(world_, std::move(socket));
        platform::MutexLock lock(sessionsMutex_);
        if (stopping_) {
            return; // the session is destroyed unstarted
        }
        session->start();
        sessions_.push_back(std::move(session));
    }
}

} // namespace hx::engine
