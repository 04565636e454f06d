/*
 * Holds the device and channel identifiers for one command. open scans for and opens the first
 * device, connect opens a channel on it, and filter, passAll and loopback configure that channel.
 * An identifier of 0 means nothing is held, which close and the destructor both rely on to release
 * the channel before the device. failed is the common way every step reports a nonzero status
 * code.
 */
#include "session.h"

#include <cstdio>

namespace hx::diag {

namespace {
// The channel's loopback configuration parameter.
constexpr uint32_t kLoopbackParameter = 0x31;
} // namespace

// The library's text is fetched straight away, while it still describes the call that failed.
int failed(const PassThruLibrary& library, const char* call, uint32_t code) {
    const std::string text = library.lastError();
    std::fprintf(stderr, "hx-diag: %s failed with 0x%02X: %s\n", call, static_cast<unsigned>(code),
                 text.empty() ? "(no error text)" : text.c_str());
    return kCallFailed;
}

// Return codes are ignored here; close is the path that reports them.
Session::~Session() {
    if (channelId_ != 0)
        api_.Disconnect(channelId_);
    if (deviceId_ != 0)
        api_.Close(deviceId_);
}

int Session::open() {
    uint32_t count = 0;
    if (const uint32_t code = api_.ScanForDevices(&count))
        return failed(library_, "PassThruScanForDevices", code);
    std::printf("Devices found: %u\n", count);
    // With no device found, GetNextDevice is never called and the command exits with kNoDevice.
    if (count == 0) {
        std::fputs("hx-diag: no vehicle interface found\n", stderr);
        return kNoDevice;
    }
    SDEVICE device{};
    if (const uint32_t code = api_.GetNextDevice(&device))
        return failed(library_, "PassThruGetNextDevice", code);
    std::printf("Opening %s\n", device.DeviceName);
    // On failure the identifier is set back to 0 in case the call wrote to it, so neither close
    // nor the destructor closes it.
    if (const uint32_t code = api_.Open(device.DeviceName, &deviceId_)) {
        deviceId_ = 0;
        return failed(library_, "PassThruOpen", code);
    }
    std::printf("Device ID:           %u\n", deviceId_);
    return kDone;
}

int Session::connect(const BusOptions& bus) {
    bus_ = bus;
    // CAN FD takes its data-phase rate as a third element after the two pins.
    uint32_t resources[3] = {bus.pins[0], bus.pins[1], bus.dataRate};
    const RESOURCE_STRUCT pins{J1962_CONNECTOR, bus.fd ? 3u : 2u, resources};
    const uint32_t protocol = bus.fd ? FD_CAN_PS : CAN;
    if (const uint32_t code = api_.Connect(deviceId_, protocol, CAN_ID_BOTH, bus.rate, pins, &channelId_)) {
        channelId_ = 0;
        return failed(library_, "PassThruConnect", code);
    }
    std::printf("Connected %s on pins %u,%u at %u bit/s", bus.fd ? "CAN FD" : "CAN", bus.pins[0], bus.pins[1],
                bus.rate);
    if (bus.fd)
        std::printf(" (data phase %u bit/s)", bus.dataRate);
    std::printf(", channel %u\n", channelId_);
    return kDone;
}

int Session::filter(uint32_t type, const CanFilterText& filter) {
    const uint32_t flags = filter.extended ? CAN_29BIT_ID : 0;
    const uint32_t protocol = bus_.fd ? FD_CAN_PS : CAN;
    // The mask and identifier go out as four big-endian bytes; for example, id 0x7E8 becomes 00 00
    // 07 E8.
    uint8_t maskBytes[4] = {static_cast<uint8_t>(filter.mask >> 24), static_cast<uint8_t>(filter.mask >> 16),
                            static_cast<uint8_t>(filter.mask >> 8), static_cast<uint8_t>(filter.mask)};
    uint8_t patternBytes[4] = {static_cast<uint8_t>(filter.id >> 24), static_cast<uint8_t>(filter.id >> 16),
                               static_cast<uint8_t>(filter.id >> 8), static_cast<uint8_t>(filter.id)};
    PASSTHRU_MSG mask{protocol, 0, 0, flags, 0, 4, 0, maskBytes, 4};
    PASSTHRU_MSG pattern{protocol, 0, 0, flags, 0, 4, 0, patternBytes, 4};
    // The returned filter identifier is discarded, so the filter stays in place for the channel's
    // lifetime.
    uint32_t filterId = 0;
    if (const uint32_t code = api_.StartMsgFilter(channelId_, type, &mask, &pattern, &filterId))
        return failed(library_, "PassThruStartMsgFilter", code);
    return kDone;
}

int Session::passAll() {
    for (const bool extended : {false, true}) {
        // Mask 0 with pattern 0 matches every identifier. It is installed once without and once
        // with CAN_29BIT_ID, so both identifier lengths pass.
        if (const int result = filter(PASS_FILTER, CanFilterText{0, 0, extended}))
            return result;
    }
    return kDone;
}

int Session::loopback(bool on) {
    // A one-entry SET_CONFIG list whose value is 1 to turn loopback on and 0 to turn it off.
    SCONFIG parameter{kLoopbackParameter, on ? 1u : 0u};
    SCONFIG_LIST list{1, &parameter};
    if (const uint32_t code = api_.Ioctl(channelId_, SET_CONFIG, &list, nullptr))
        return failed(library_, "PassThruIoctl(SET_CONFIG loopback)", code);
    return kDone;
}

// Each identifier is cleared before its status is checked, so the destructor never retries a
// release, whether it succeeded or failed.
int Session::close() {
    int result = kDone;
    if (channelId_ != 0) {
        const uint32_t code = api_.Disconnect(channelId_);
        channelId_ = 0;
        if (code)
            result = failed(library_, "PassThruDisconnect", code);
    }
    if (deviceId_ != 0) {
        const uint32_t code = api_.Close(deviceId_);
        deviceId_ = 0;
        if (code)
            return result != kDone ? result : failed(library_, "PassThruClose", code);
        // Printed only when the close succeeded.
        std::puts("Device closed");
    }
    return result;
}

} // namespace hx::diag
