#pragma once
// A byte-bus channel for OBD-II (ISO 9141-2, ISO 14230-4, J1850 VPW and PWM) as a transport for
// the OBD reader: connected on the bus's pins and rate, initialised as the bus needs (five-baud
// or fast initialisation, whose key bytes it prints), opened to answers by a pass filter, and
// framing requests and unframing answers as obd_framing says. Disconnected by its destructor.
#include <cstdint>
#include <deque>
#include <vector>

#include "obd_framing.h"
#include "session.h"
#include "uds_transport.h"

namespace hx::diag {

// How the bus's channel is connected.
struct ObdBusSetup {
    uint32_t protocol = 0;
    uint32_t rate = 0;
    std::vector<uint32_t> pins;
};
ObdBusSetup obdBusSetup(ObdBus bus);

// The exit code of a command whose ECU did not take part in the initialisation.
int initFailed(const char* what);

class ObdChannel : public UdsTransport {
public:
    ObdChannel(Session& session, ObdBus bus, uint8_t pwmNode = kDefaultPwmNode)
        : session_(session), api_(session.library().api()), bus_(bus), setup_(obdBusSetup(bus)),
          pwmNode_(pwmNode) {}
    ~ObdChannel() override;
    ObdChannel(const ObdChannel&) = delete;
    ObdChannel& operator=(const ObdChannel&) = delete;

    // Connects, initialises and sets the answer filter; kDone or the exit code (reported).
    int open();
    // Disconnects, reporting a failure.
    int close();

    bool send(uint32_t to, std::span<const uint8_t> request) override;
    std::optional<TransportEvent> next(std::chrono::milliseconds wait) override;

private:
    int initialise();
    int fiveBaudInit();
    int fastInit();
    int setConfig(uint32_t parameter, uint32_t value, const char* call);
    int filter();

    Session& session_;
    const PassThruApi& api_;
    ObdBus bus_;
    ObdBusSetup setup_;
    uint8_t pwmNode_;
    uint32_t channelId_ = 0;
    std::deque<TransportEvent> events_;
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kBufferBytes);

    // The longest message the byte channels deliver.
    static constexpr uint32_t kBufferBytes = 4128;
};

} // namespace hx::diag
