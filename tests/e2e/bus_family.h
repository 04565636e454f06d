#pragma once
// A channel of the byte-oriented buses for the end-to-end tables: any connector and pin list, the
// message bytes whole (no identifier), and the rows of every class that the tables run over.
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "can_bus.h"

namespace hx::e2e {

struct PinSet {
    // A constructor rather than an aggregate: GCC 12 at -O3 misreads nested aggregate tables.
    PinSet(uint32_t c, std::vector<uint32_t> p, uint32_t f = 0)
        : connector(c), pins(std::move(p)), flags(f) {}
    uint32_t connector;
    std::vector<uint32_t> pins;
    uint32_t flags; // connect flags this pin set needs
};

// A message as ReadMsgs delivered it, data whole.
struct ByteFrame {
    uint32_t protocol = 0;
    uint32_t rxStatus = 0;
    Bytes data;
};
std::string describe(const std::vector<ByteFrame>& frames);

class ByteChannel {
public:
    ByteChannel(PassThru& pt, uint32_t device) : pt_(pt), device_(device) {}
    ~ByteChannel();

    uint32_t connect(uint32_t protocol, const PinSet& pins, uint32_t rate, uint32_t flags = 0);
    uint32_t disconnect();
    uint32_t send(Message message);
    // A pass filter for every frame of the channel's protocol.
    uint32_t passAll();
    uint32_t set(uint32_t parameter, uint32_t value);
    uint32_t get(uint32_t parameter, uint32_t& value);
    // Reads until `count` messages came or `bound` passed.
    std::vector<ByteFrame> read(size_t count, std::chrono::milliseconds bound);

    uint32_t channel() const { return channel_; }
    uint32_t protocol() const { return protocol_; }

private:
    PassThru& pt_;
    uint32_t device_;
    uint32_t channel_ = 0;
    uint32_t protocol_ = 0;
};

// One class of the family: where it connects, at which rates, and a message it may send.
struct FamilyRow {
    const char* name;
    uint32_t protocol;
    std::vector<PinSet> pinSets;
    std::vector<uint32_t> rates;
    PinSet wrongPins;
    uint32_t wrongRate;
    Bytes message;
    uint32_t maxSize;
    bool loopback; // the class has the loopback parameter
};
const std::vector<FamilyRow>& familyRows();

// Waits (bounded) until the library sent `count` requests to device modules from journal index
// `from` on.
bool waitForModuleRequests(const hx::test::EngineJournal& journal, size_t from, size_t count);

inline constexpr const char* kPlainScenario = "[device]\ntype = usb\nport = USB0\n";

} // namespace hx::e2e
