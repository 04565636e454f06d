/*
 * Test helpers for flow-control filter checks. FilterDevice passes each filter start and stop on
 * to FakeDevice and records, under one mutex, what it was asked for; tests read those records back
 * as copies through started() and stopped(). Msg owns a byte vector and points a PASSTHRU_MSG at
 * it. idAnd, idAndLength and descriptor build identifier-prefixed payloads and ISO15765 channel
 * descriptors, writing addresses most significant byte first.
 */
#pragma once
// A fake device that also keeps the flow-control filters it is asked for (bytes, flags and device
// channel) and the stops it gets, and a message with its own data.
#include <cstdint>
#include <mutex>
#include <vector>

#include "fake_device.h"

namespace hx::passthru::test {

// One successful filter start as the device saw it. The TxFlags and data bytes of the three
// messages are copied out, so the record stays valid after the caller's messages are gone.
struct StartedFilter {
    uint32_t slot;
    uint32_t type;
    uint32_t filterId;
    uint32_t maskFlags, patternFlags, flowControlFlags;
    std::vector<uint8_t> mask, pattern, flowControl;
};
// The defaulted equality lets a test compare whole vectors of stops with EXPECT_EQ.
struct StoppedFilter {
    uint32_t slot;
    uint32_t filterId;
    bool operator==(const StoppedFilter&) const = default;
};

class FilterDevice : public FakeDevice {
public:
    uint32_t vStartFilter(uint32_t slot, uint32_t type, const PASSTHRU_MSG* mask, const PASSTHRU_MSG* pattern,
                          const PASSTHRU_MSG* flowControl, uint32_t* filterId) override {
        // Only a start that the base device accepted is recorded, together with the filter id it
        // wrote through filterId. A refused start leaves started_ unchanged.
        const uint32_t status = FakeDevice::vStartFilter(slot, type, mask, pattern, flowControl, filterId);
        if (status == STATUS_NOERROR) {
            std::lock_guard lock(mutex_);
            started_.push_back({slot, type, *filterId, mask->TxFlags, pattern->TxFlags, flowControl->TxFlags,
                                bytes(*mask), bytes(*pattern), bytes(*flowControl)});
        }
        return status;
    }
    uint32_t vStopFilter(uint32_t slot, uint32_t filterId, uint32_t ignored) override {
        // A stop is recorded whatever status the base returned. It goes into stopped_ and, when
        // stopLog is set, into stopLog too, with both pushes under the same lock.
        const uint32_t status = FakeDevice::vStopFilter(slot, filterId, ignored);
        std::lock_guard lock(mutex_);
        stopped_.push_back({slot, filterId});
        if (stopLog != nullptr) {
            stopLog->push_back({slot, filterId});
        }
        return status;
    }
    // Returns a copy taken under the lock, so a test can inspect it while other threads still call
    // into the device.
    std::vector<StartedFilter> started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }
    // Also kept here, for a test that outlives the device (PassThruClose deletes it).
    std::vector<StoppedFilter>* stopLog = nullptr;

    // Like started(), this returns a copy taken under the lock.
    std::vector<StoppedFilter> stopped() const {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

private:
    // Copies DataSize bytes starting at DataBuffer; a DataSize of 0 gives an empty vector.
    static std::vector<uint8_t> bytes(const PASSTHRU_MSG& m) {
        return {m.DataBuffer, m.DataBuffer + m.DataSize};
    }
    // Mutable so that the const getters can lock it.
    mutable std::mutex mutex_;
    std::vector<StartedFilter> started_;
    std::vector<StoppedFilter> stopped_;
};

// DataBuffer points into this object's own data vector, and DataSize and DataBufferSize are both
// set to its length.
struct Msg {
    std::vector<uint8_t> data;
    PASSTHRU_MSG msg{};
    Msg(std::vector<uint8_t> bytes, uint32_t txFlags = 0, uint32_t protocol = 0x200, uint32_t handle = 0)
        : data(std::move(bytes)) {
        msg.ProtocolID = protocol;
        msg.TxFlags = txFlags;
        msg.MsgHandle = handle;
        msg.DataSize = static_cast<uint32_t>(data.size());
        msg.DataBuffer = data.data();
        msg.DataBufferSize = msg.DataSize;
    }
};

// An identifier (4 bytes, most significant first) followed by payload bytes; a payload of n bytes
// counting up from 1 when only a length is given.
inline std::vector<uint8_t> idAnd(uint32_t id, const std::vector<uint8_t>& payload) {
    // Example: id 0x7E8 with payload {01} gives 00 00 07 E8 01.
    std::vector<uint8_t> out(4 + payload.size());
    for (size_t i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(id >> (24 - 8 * i));
    }
    for (size_t i = 0; i < payload.size(); ++i) {
        out[4 + i] = payload[i];
    }
    return out;
}
// Example: idAndLength(0x7E0, 3) gives 00 00 07 E0 01 02 03. The counter is cut to a byte, so
// payload byte 256 is 0x00.
inline std::vector<uint8_t> idAndLength(uint32_t id, size_t payloadLength) {
    std::vector<uint8_t> payload(payloadLength);
    for (size_t i = 0; i < payloadLength; ++i) {
        payload[i] = static_cast<uint8_t>(i + 1);
    }
    return idAnd(id, payload);
}

// Bytes 0 to 3 of each address hold the identifier most significant first, and byte 4 takes
// localExt or remoteExt. With the defaults, every flag and every fifth byte is zero.
inline ISO15765_CHANNEL_DESCRIPTOR descriptor(uint32_t local, uint32_t remote, uint32_t localFlags = 0,
                                              uint32_t remoteFlags = 0, uint8_t localExt = 0,
                                              uint8_t remoteExt = 0) {
    ISO15765_CHANNEL_DESCRIPTOR d{};
    d.LocalTxFlags = localFlags;
    d.RemoteTxFlags = remoteFlags;
    for (int i = 0; i < 4; ++i) {
        d.LocalAddress[i] = static_cast<unsigned char>(local >> (24 - 8 * i));
        d.RemoteAddress[i] = static_cast<unsigned char>(remote >> (24 - 8 * i));
    }
    d.LocalAddress[4] = localExt;
    d.RemoteAddress[4] = remoteExt;
    return d;
}

} // namespace hx::passthru::test
