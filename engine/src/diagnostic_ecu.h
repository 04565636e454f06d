#pragma once
// A diagnostic ECU on a simulated CAN bus: its services (uds::Server) spoken over ISO 15765-2.
// Physical requests come on the request id and may be segmented; functional requests are single
// frames on the functional id; every answer and flow control goes out on the response id, padded
// to 8 bytes with 0xAA, in CAN FD frames when the request came in them. Answers that the services
// delay go out from the ECU's own scheduler thread. A single-wire node may sleep until a frame with
// the high-voltage wake-up goes over its bus (that frame is heard as any other). Test faults: `silent` sends
// nothing at all; `stall_after n` drops the rest of a segmented answer after n consecutive frames.
#include <atomic>
#include <memory>

#include "hx/engine/scenario.h"
#include "hx/platform/mutex.h"
#include "isotp_endpoint.h"
#include "scheduler.h"
#include "sim_bus.h"
#include "uds_server.h"

namespace hx::engine {

class DiagnosticEcu final : public BusNode {
public:
    static constexpr uint8_t kPadding = 0xAA;

    // Attaches itself to the bus; the destructor detaches it.
    DiagnosticEcu(SimBus& bus, const EcuSetup& setup);
    ~DiagnosticEcu() override;
    DiagnosticEcu(const DiagnosticEcu&) = delete;
    DiagnosticEcu& operator=(const DiagnosticEcu&) = delete;

    void onFrame(const BusFrame& frame) override;
    void onSent(const BusFrame& frame) override;

private:
    using EndpointPtr = std::shared_ptr<isotp::Endpoint>;

    EndpointPtr makeEndpoint(uint64_t generation);
    EndpointPtr endpoint();
    void transmit(uint64_t generation, std::span<const BusFrame> frames);
    void onRequest(wire::ByteView payload, bool functional, bool fd, bool bitRateSwitch);
    void functionalFrame(const BusFrame& frame);

    SimBus& bus_;
    const EcuSetup setup_;
    const isotp::Settings settings_;
    Scheduler scheduler_; // stopped before anything it runs can go away

    platform::Mutex mutex_;
    uds::Server server_ HX_GUARDED_BY(mutex_);
    EndpointPtr endpoint_ HX_GUARDED_BY(mutex_);
    uint64_t generation_ HX_GUARDED_BY(mutex_) = 0;      // frames of an older endpoint are dropped
    unsigned consecutiveSent_ HX_GUARDED_BY(mutex_) = 0; // of the segmented answer under way
    uint64_t nextToken_ HX_GUARDED_BY(mutex_) = 0;
    std::atomic<bool> lastRequestBrs_{false};
    std::atomic<bool> awake_; // a node that needs the high-voltage wake-up hears nothing before it
};

} // namespace hx::engine
