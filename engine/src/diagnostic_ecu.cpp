#include "diagnostic_ecu.h"

#include <vector>

namespace hx::engine {

namespace {

constexpr uint8_t kSingleFrame = 0x0;
constexpr uint8_t kFirstFrame = 0x1;
constexpr uint8_t kConsecutiveFrame = 0x2;
constexpr size_t kClassicMaxMessage = 4095;
// A CAN FD message the tester's library carries: 4128 bytes with the 4 identifier bytes.
constexpr size_t kFdMaxMessage = 4124;

isotp::Settings transportSettings(const EcuSetup& setup) {
    isotp::Settings s;
    s.blockSize = setup.blockSize;
    s.stMin = setup.stMin;
    s.pad = true;
    s.padValue = DiagnosticEcu::kPadding;
    s.maxReceiveLength = kFdMaxMessage; // a longer first frame is answered with overflow
    return s;
}

} // namespace

DiagnosticEcu::DiagnosticEcu(SimBus& bus, const EcuSetup& setup)
    : bus_(bus), setup_(setup), settings_(transportSettings(setup)), server_(setup),
      awake_(!setup.needsWakeUp) {
    {
        platform::MutexLock lock(mutex_);
        endpoint_ = makeEndpoint(generation_);
    }
    bus_.attach(*this);
}

DiagnosticEcu::~DiagnosticEcu() {
    bus_.detach(*this);
    scheduler_.stop();
    EndpointPtr e;
    {
        platform::MutexLock lock(mutex_);
        e = std::move(endpoint_);
    }
    if (e) {
        e->close();
    }
}

DiagnosticEcu::EndpointPtr DiagnosticEcu::makeEndpoint(uint64_t generation) {
    isotp::Addressing a;
    a.txId = setup_.responseId;
    a.rxId = setup_.requestId;
    a.extendedId = setup_.extendedId;
    a.txAddressByte = setup_.address;
    a.rxAddressByte = setup_.address;
    isotp::Events ev;
    ev.transmit = [this, generation](std::span<const BusFrame> frames) { transmit(generation, frames); };
    ev.received = [this](wire::Bytes payload, bool /*paddingError*/, bool fd) {
        onRequest(payload, false, fd, lastRequestBrs_.load());
    };
    return std::make_shared<isotp::Endpoint>(scheduler_, a, settings_, std::move(ev));
}

DiagnosticEcu::EndpointPtr DiagnosticEcu::endpoint() {
    platform::MutexLock lock(mutex_);
    return endpoint_;
}

void DiagnosticEcu::transmit(uint64_t generation, std::span<const BusFrame> frames) {
    std::vector<BusFrame> out;
    EndpointPtr stalled; // let go of outside the lock
    {
        platform::MutexLock lock(mutex_);
        if (generation != generation_) {
            return; // an endpoint given up after a stall
        }
        const size_t off = setup_.address ? 1 : 0;
        for (const auto& f : frames) {
            const uint8_t type = f.length > off ? static_cast<uint8_t>(f.data[off] >> 4) : kSingleFrame;
            if (type == kFirstFrame) {
                consecutiveSent_ = 0;
            } else if (type == kConsecutiveFrame && setup_.stallAfter &&
                       ++consecutiveSent_ > *setup_.stallAfter) {
                // The rest of this answer never comes. The endpoint sending it would wait for it
                // for ever; a fresh one serves the next request.
                stalled = std::move(endpoint_);
                endpoint_ = makeEndpoint(++generation_);
                consecutiveSent_ = 0;
                break;
            }
            out.push_back(f);
        }
    }
    if (!out.empty()) {
        bus_.transmit(out, this);
    }
}

void DiagnosticEcu::onFrame(const BusFrame& frame) {
    if (!awake_) {
        if ((frame.flags & BusFrame::kHighVoltage) == 0) {
            return; // asleep: the transceiver passes only the wake-up
        }
        awake_ = true;
    }
    if (setup_.silent || frame.extended() != setup_.extendedId) {
        return;
    }
    if (frame.id == setup_.requestId) {
        lastRequestBrs_ = (frame.flags & BusFrame::kBitRateSwitch) != 0;
        endpoint()->onFrame(frame);
    } else if (frame.id == setup_.functionalId) {
        functionalFrame(frame);
    }
}

void DiagnosticEcu::onSent(const BusFrame& frame) {
    endpoint()->onSent(frame);
}

// Functional requests are single frames (ISO 15765-4); first and consecutive frames there are not
// answered.
void DiagnosticEcu::functionalFrame(const BusFrame& frame) {
    const size_t off = setup_.address ? 1 : 0;
    if (frame.length <= off || (setup_.address && frame.data[0] != *setup_.address)) {
        return;
    }
    const uint8_t pci = frame.data[off];
    if ((pci >> 4) != kSingleFrame) {
        return;
    }
    size_t start = off + 1;
    size_t length = pci & 0x0F;
    if (length == 0 && (frame.flags & BusFrame::kFd) != 0 && frame.length > 8) {
        // The CAN FD single frame: the length in the byte after a zero length nibble.
        length = frame.length > off + 1 ? frame.data[off + 1] : 0;
        start = off + 2;
    }
    if (length == 0 || start + length > frame.length) {
        return;
    }
    onRequest(wire::ByteView(frame.data.data() + start, length), true, (frame.flags & BusFrame::kFd) != 0,
              (frame.flags & BusFrame::kBitRateSwitch) != 0);
}

void DiagnosticEcu::onRequest(wire::ByteView payload, bool functional, bool fd, bool bitRateSwitch) {
    // The answer mirrors the request's frame kind.
    isotp::Settings s = settings_;
    s.fd = fd;
    s.bitRateSwitch = fd && bitRateSwitch;
    uds::Request request;
    request.bytes = payload;
    request.functional = functional;
    request.maxMessage = fd ? kFdMaxMessage - (setup_.address ? 1 : 0) : kClassicMaxMessage;
    request.now = uds::Clock::now();

    std::vector<uds::Answer> answers;
    EndpointPtr e;
    uint64_t token = 0;
    {
        platform::MutexLock lock(mutex_);
        answers = server_.handle(request);
        e = endpoint_;
        token = nextToken_;
        nextToken_ += answers.size();
    }
    for (auto& a : answers) {
        if (a.delay.count() == 0) {
            e->send(std::move(a.bytes), token++, s);
            continue;
        }
        scheduler_.after(a.delay, [this, bytes = std::move(a.bytes), t = token++, s]() mutable {
            endpoint()->send(std::move(bytes), t, s);
        });
    }
}

} // namespace hx::engine
