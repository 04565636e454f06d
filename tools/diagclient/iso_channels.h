#pragma once
// ISO 15765 logical channels over a session's CAN channel, one per ECU address pair, as a UDS
// transport: a request goes out on the channel whose remote identifier it names (a single-frame
// request to any other identifier, e.g. the functional 0x7DF, on the first channel), and answers
// come from every channel.
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "session.h"
#include "uds_transport.h"

namespace hx::diag {

// ISO15765_LOGICAL, the ProtocolID of logical channels and of their messages.
constexpr uint32_t kIso15765Logical = 0x200;

struct IsoAddressPair {
    uint32_t request = 0x7E0;       // where the tester sends (the remote address)
    uint32_t response = 0x7E8;      // where the ECU answers (the local address)
    bool extendedIds = false;       // 29-bit identifiers
    bool padding = true;            // pad the tester's frames to 8 bytes (a CAN FD length on CAN FD)
    bool fd = false;                // send in CAN FD frames with bit-rate switch (a CAN FD channel)
    std::optional<uint8_t> address; // extended addressing: the first byte of every frame, both ways
};

// The longest message a transport carries: 4095 bytes in classic frames, 4124 in CAN FD frames.
// (With extended addressing a CAN FD message carries one byte less.)
inline size_t longestMessage(const IsoAddressPair& pair) {
    return pair.fd ? (pair.address ? 4123 : 4124) : 4095;
}

class IsoChannels : public UdsTransport {
public:
    explicit IsoChannels(Session& session) : session_(session), api_(session.library().api()) {}
    ~IsoChannels() override;
    IsoChannels(const IsoChannels&) = delete;
    IsoChannels& operator=(const IsoChannels&) = delete;

    // Opens a logical channel for the pair; kDone or the exit code (the failure is reported).
    int add(const IsoAddressPair& pair);
    // Sets one parameter on every channel (ISO15765_BS, ISO15765_STMIN ...).
    int setConfig(uint32_t parameter, uint32_t value);
    // Disconnects every logical channel, reporting a failure.
    int close();

    bool send(uint32_t to, std::span<const uint8_t> request) override;
    std::optional<TransportEvent> next(std::chrono::milliseconds wait) override;

private:
    struct Channel {
        uint32_t id = 0;
        IsoAddressPair pair;
    };
    // Reads what one channel holds (waiting up to `wait`); false when the read failed.
    bool read(uint32_t channel, uint32_t wait);

    Session& session_;
    const PassThruApi& api_;
    std::vector<Channel> channels_;
    std::deque<TransportEvent> events_;
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kBufferBytes);

    // Identifier, extended address byte and the largest CAN FD transport message.
    static constexpr uint32_t kBufferBytes = 5 + 4123;
};

} // namespace hx::diag
