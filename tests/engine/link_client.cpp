#include "link_client.h"

#include "hx/wire/frame.h"

namespace hx::engine::test {

namespace {
platform::IoResult recvInto(platform::StreamSocket& s, std::span<uint8_t> into, std::chrono::milliseconds t) {
    return s.recvExact(std::as_writable_bytes(into), t);
}
} // namespace

wire::ByteView RawFrame::payload() const {
    if (bytes.size() < wire::kFrameOverhead) {
        return {};
    }
    return wire::ByteView(bytes).subspan(wire::kFrameHeaderSize, bytes.size() - wire::kFrameOverhead);
}

FrameConnection::FrameConnection(uint16_t port) : socket_(platform::connectLoopback(port, 1000ms)) {}

bool FrameConnection::send(wire::ByteView frame) {
    return socket_ && socket_->sendAll(std::as_bytes(frame), 2000ms).status == platform::IoStatus::Ok;
}

RawFrame FrameConnection::receive(std::chrono::milliseconds timeout) {
    RawFrame f;
    if (!socket_) {
        f.kind = RawFrame::Kind::Closed;
        return f;
    }
    f.bytes.resize(wire::kFrameHeaderSize);
    auto r = recvInto(*socket_, f.bytes, timeout);
    if (r.status != platform::IoStatus::Ok) {
        f.bytes.resize(r.bytes);
        f.kind = r.status == platform::IoStatus::Closed && r.bytes == 0 ? RawFrame::Kind::Closed
                 : r.bytes == 0                                         ? RawFrame::Kind::Silent
                                                                        : RawFrame::Kind::Truncated;
        return f;
    }
    const auto header = wire::parseFrameHeader(f.bytes);
    if (!header) {
        f.kind = RawFrame::Kind::Truncated;
        return f;
    }
    f.bytes.resize(header->frameSize());
    r = recvInto(*socket_, std::span(f.bytes).subspan(wire::kFrameHeaderSize), timeout);
    if (r.status != platform::IoStatus::Ok) {
        f.bytes.resize(wire::kFrameHeaderSize + r.bytes);
        f.kind = RawFrame::Kind::Truncated;
        return f;
    }
    f.kind = wire::parseFrame(f.bytes).status == wire::ParseStatus::Ok ? RawFrame::Kind::Whole
                                                                       : RawFrame::Kind::BadChecksum;
    return f;
}

std::optional<wire::DiscoveryResult> RouterClient::discover(uint8_t filter, std::string_view productId) {
    const auto frame = wire::encodeDiscoveryRequest(filter, productId);
    if (!frame || !link_.send(*frame)) {
        return std::nullopt;
    }
    const auto f = link_.receive(2000ms);
    if (f.kind != RawFrame::Kind::Whole || f.type() != wire::frame::kDiscoveryResult) {
        return std::nullopt;
    }
    return wire::parseDiscoveryResult(f.payload());
}

std::optional<wire::OpenResult> RouterClient::open(wire::PortType type, std::string_view name) {
    const auto frame = wire::encodeOpenRequest(type, name);
    if (!frame || !link_.send(*frame)) {
        return std::nullopt;
    }
    const auto f = link_.receive(2000ms);
    if (f.kind != RawFrame::Kind::Whole || f.type() != wire::frame::kOpenResult) {
        return std::nullopt;
    }
    return wire::parseOpenResult(f.payload());
}

std::optional<uint8_t> RouterClient::close() {
    if (!link_.send(wire::encodeCloseRequest())) {
        return std::nullopt;
    }
    const auto f = link_.receive(2000ms);
    if (f.kind != RawFrame::Kind::Whole || f.type() != wire::frame::kCloseResult) {
        return std::nullopt;
    }
    return wire::parseCloseResult(f.payload());
}

bool VniClient::sendWithSequence(uint8_t command, uint8_t sequence, uint8_t destination,
                                 wire::ByteView data) {
    const auto frame =
        wire::encodeVniFrame(wire::frame::kVniToEngine, {command, sequence, clientId, destination}, data);
    return frame && link_.send(*frame);
}

uint8_t VniClient::send(uint8_t command, uint8_t destination, wire::ByteView data) {
    sequence_ = static_cast<uint8_t>(sequence_ == 255 ? 1 : sequence_ + 1);
    sendWithSequence(command, sequence_, destination, data);
    return sequence_;
}

std::optional<Reply> VniClient::receive(std::chrono::milliseconds timeout) {
    const auto f = link_.receive(timeout);
    if (f.kind != RawFrame::Kind::Whole || f.type() != wire::frame::kVniFromEngine) {
        return std::nullopt;
    }
    const auto m = wire::parseVniMessage(f.payload());
    if (m.status != wire::ParseStatus::Ok) {
        return std::nullopt;
    }
    return Reply{m.message.header, wire::Bytes(m.message.data.begin(), m.message.data.end())};
}

std::optional<Reply> VniClient::call(uint8_t command, uint8_t destination, wire::ByteView data) {
    send(command, destination, data);
    return receive();
}

std::optional<Reply> VniClient::control(uint8_t code, wire::ByteView extra) {
    wire::Bytes data{code};
    data.insert(data.end(), extra.begin(), extra.end());
    return call(wire::cmd::kSysMngrIoControl, wire::kSystemManagerId, data);
}

bool VniClient::registerClient() {
    const auto r = call(wire::cmd::kClientRegister, wire::kSystemManagerId);
    if (!r || r->header.command != wire::cmd::kClientRegisterReply || r->data.size() != 1) {
        return false;
    }
    clientId = r->data[0];
    return true;
}

std::optional<uint8_t> VniClient::openModule(uint8_t type, uint8_t resource) {
    const wire::Bytes data{type, resource, 1};
    const auto r = call(wire::cmd::kServerOpen, wire::kSystemManagerId, data);
    if (!r || r->header.command != wire::cmd::kServerOpenReply || r->data.size() != 1) {
        return std::nullopt;
    }
    return r->data[0];
}

std::optional<OpenedDevice> openDevice(uint16_t routerPort, wire::PortType type, std::string_view name) {
    OpenedDevice d;
    d.router = std::make_unique<RouterClient>(routerPort);
    const auto opened = d.router->open(type, name);
    if (!opened || opened->status != wire::kStatusSuccess) {
        return std::nullopt;
    }
    d.vni = std::make_unique<VniClient>(opened->vniPort);
    if (!d.vni->connected()) {
        return std::nullopt;
    }
    return d;
}

} // namespace hx::engine::test
