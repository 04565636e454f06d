#pragma once
// What an ISO 15765 or ISO 15765 over CAN FD module does on the simulated device: it joins the CAN
// bus of its pins when initialised, runs one transport endpoint per flow-control pair (and one for
// single frames to an identifier without a pair), sends raw frames unchanged, sends periodic
// messages (a single-frame transport message or a raw frame) on the scheduler, forwards the raw
// frames its pass filters let through, and reports everything in batches of records, one batch per
// run of bus deliveries. Shared-owned, so the endpoints' events can find out that it has gone.
#include <deque>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "can_bus.h"
#include "iso15765_request.h"
#include "isotp_endpoint.h"
#include "module_port.h"

namespace hx::engine {

// Closing it also ends every transport message.
class IsoPort final : public ModulePort<IsoPeriodic>,
                      public BusNode,
                      public std::enable_shared_from_this<IsoPort> {
public:
    IsoPort(const ModuleContext& context, CanFamily family, CanBus& bus, std::chrono::milliseconds timeout);
    ~IsoPort() override;
    IsoPort(const IsoPort&) = delete;
    IsoPort& operator=(const IsoPort&) = delete;

    void onFrame(const BusFrame& frame) override;
    void onSent(const BusFrame& frame) override;
    void onIdle() override;

private:
    using EndpointPtr = std::shared_ptr<isotp::Endpoint>;
    using EndpointList = std::vector<EndpointPtr>;
    struct Pair {
        IsoFilter filter;
        EndpointPtr endpoint;
    };
    // A transport message written and not yet ended: what its transmit-done record carries.
    struct Written {
        uint32_t id = 0;
        bool extendedId = false;
        std::optional<uint8_t> addressByte;
        bool padded = false;
        wire::Bytes payload;
    };
    using SingleKey = std::tuple<uint32_t, bool, int>; // identifier, 29-bit, address byte or -1

    std::weak_ptr<ModulePort> weakPort() override { return weak_from_this(); }
    std::optional<wire::Bytes> initialize(wire::ByteView data) override;
    void uninitialize() override;
    std::optional<wire::Bytes> write(wire::ByteView data) override;
    // Puts a decoded message on its way; false when it cannot go (a transport message too long
    // for one frame where only one frame may carry it).
    bool send(IsoWrite w, bool singleFrameOnly);
    bool fitsOneFrame(const IsoWrite& w) const HX_REQUIRES(mutex_);
    std::optional<IsoPeriodic> decodePeriodic(wire::ByteView data) const override;
    bool periodicAllowed(const IsoPeriodic& periodic) const override HX_REQUIRES(mutex_);
    void sendPeriodic(IsoPeriodic periodic) override;
    std::optional<wire::Bytes> startFilter(wire::ByteView data) override;
    std::optional<wire::Bytes> stopFilters(std::optional<uint8_t> handle) override;
    std::optional<wire::Bytes> ioControl(wire::ByteView data) override;

    isotp::Settings baseSettings() const HX_REQUIRES(mutex_);
    EndpointPtr makeEndpoint(const isotp::Addressing& addressing, const isotp::Settings& settings,
                             std::optional<IsoFilter> pair);
    void rebuildLists() HX_REQUIRES(mutex_);
    // Takes everything the module runs; the caller closes the endpoints outside the lock.
    std::vector<EndpointPtr> clearLocked() HX_REQUIRES(mutex_);

    void transmitted(uint64_t token, isotp::SendResult result);
    void received(const IsoFilter& pair, wire::Bytes payload, bool paddingError);
    void firstFrame(const IsoFilter& pair);
    void record(uint8_t flags, bool transport, uint32_t id, std::optional<uint8_t> addressByte,
                wire::ByteView payload);
    uint32_t deviceMicros() const;

    const CanFamily family_;
    CanBus& bus_;
    const std::chrono::milliseconds timeout_;

    bool attached_ HX_GUARDED_BY(mutex_) = false;
    IsoInit config_ HX_GUARDED_BY(mutex_);
    bool loopback_ HX_GUARDED_BY(mutex_) = false;
    uint8_t fdDataLength_ HX_GUARDED_BY(mutex_) = 64;
    std::map<uint8_t, uint32_t> settings_ HX_GUARDED_BY(mutex_); // other IO control codes -> value
    std::map<uint8_t, CanFilter> rawFilters_ HX_GUARDED_BY(mutex_);
    std::map<uint8_t, Pair> pairs_ HX_GUARDED_BY(mutex_);
    std::map<SingleKey, EndpointPtr> singles_ HX_GUARDED_BY(mutex_);
    // Snapshots for the bus thread: who may take a frame, who may have sent one.
    std::shared_ptr<const EndpointList> receivers_ HX_GUARDED_BY(mutex_);
    std::shared_ptr<const EndpointList> senders_ HX_GUARDED_BY(mutex_);
    std::map<uint64_t, Written> written_ HX_GUARDED_BY(mutex_);
    std::deque<BusFrame> rawInFlight_ HX_GUARDED_BY(mutex_); // raw frames written, not yet on the bus
    wire::Bytes batch_ HX_GUARDED_BY(mutex_);                // records since the last flush
    uint16_t batchCount_ HX_GUARDED_BY(mutex_) = 0;
};

} // namespace hx::engine
