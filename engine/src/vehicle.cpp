#include "vehicle.h"

#include "diagnostic_ecu.h"
#include "echo_ecu.h"

namespace hx::engine {

namespace {
PinPair ordered(uint8_t a, uint8_t b) {
    return a < b ? PinPair{a, b} : PinPair{b, a};
}
} // namespace

Vehicle::Vehicle(const DeviceFacts& facts) {
    for (const auto& setup : facts.buses) {
        buses_[ordered(setup.pinA, setup.pinB)] = std::make_unique<CanBus>(setup);
    }
    for (const auto& [a, b] : kCanPinPairs) {
        if (!buses_.contains(ordered(a, b))) {
            BusSetup setup;
            setup.pinA = a;
            setup.pinB = b;
            buses_[ordered(a, b)] = std::make_unique<CanBus>(setup);
        }
    }
    for (const auto& e : facts.ecus) {
        if (auto* b = bus({e.pinA, e.pinB})) {
            if (e.kind == EcuKind::Echo) {
                auto ecu = std::make_unique<EchoEcu>(*b, e);
                b->attach(*ecu);
                ecus_.push_back(std::move(ecu));
            } else {
                ecus_.push_back(std::make_unique<DiagnosticEcu>(*b, e)); // attaches itself
            }
        }
    }
    for (const auto& t : facts.traffic) {
        if (auto* b = bus({t.pinA, t.pinB})) {
            b->addTraffic(t);
        }
    }
    // Last, once every bus exists; nothing is sent before. A bus kept outside buses_ needs its own setTap.
    if (facts.capture) {
        capture_ = PcapCapture::open(*facts.capture);
    }
    if (capture_) {
        for (auto& [pins, b] : buses_) {
            b->setTap(capture_.get());
        }
    }
}

Vehicle::~Vehicle() {
    for (auto& [pins, b] : buses_) {
        b->stop();
    }
}

CanBus* Vehicle::bus(PinPair pins) {
    const auto it = buses_.find(ordered(pins.first, pins.second));
    return it == buses_.end() ? nullptr : it->second.get();
}

} // namespace hx::engine
