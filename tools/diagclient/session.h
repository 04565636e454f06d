#pragma once
// One device and at most one bus channel for a hx-diag command: opened in order, each step's
// failure reported with the library's text, and everything closed again by the destructor.
#include <cstdint>
#include <string>

#include "can_text.h"
#include "passthru_library.h"

namespace hx::diag {

// hx-diag's exit codes.
enum ExitCode { kDone = 0, kCallFailed = 1, kUsage = 2, kNoDevice = 3 };

// The bus a channel is connected to.
struct BusOptions {
    bool fd = false;             // CAN FD (FD_CAN_PS) instead of CAN
    uint32_t pins[2] = {6, 14};  // J1962 pin pair
    uint32_t rate = 500000;      // bit/s; the nominal rate on CAN FD
    uint32_t dataRate = 2000000; // CAN FD data phase, bit/s
};

// Reports a failed call with the library's own text; returns kCallFailed.
int failed(const PassThruLibrary& library, const char* call, uint32_t code);

class Session {
public:
    explicit Session(const PassThruLibrary& library) : library_(library), api_(library.api()) {}
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Scans and opens the first device; kDone or the exit code (the failure is reported).
    int open();
    // Connects the bus channel (11-bit and 29-bit identifiers alike).
    int connect(const BusOptions& bus);
    // A pass or block filter on identifier bytes; passAll opens the channel to every frame.
    int filter(uint32_t type, const CanFilterText& filter);
    int passAll();
    // Echoes transmitted frames into the receive queue (the channel's loopback parameter).
    int loopback(bool on);
    // Disconnects and closes, reporting a failure (the destructor does the same silently).
    int close();

    uint32_t deviceId() const { return deviceId_; }
    uint32_t channelId() const { return channelId_; }
    const BusOptions& bus() const { return bus_; }
    const PassThruLibrary& library() const { return library_; }

private:
    const PassThruLibrary& library_;
    const PassThruApi& api_;
    BusOptions bus_;
    uint32_t deviceId_ = 0;
    uint32_t channelId_ = 0;
};

} // namespace hx::diag
