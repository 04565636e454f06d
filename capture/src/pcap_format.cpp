#include "hx/capture/pcap_format.h"

#include <algorithm>

namespace hx::capture {

namespace {
constexpr uint32_t kMagicMicroseconds = 0xA1B2C3D4;
// Large enough for any record this writer produces; readers allocate by it.
constexpr uint32_t kSnapLength = 262144;

// The file's own byte order is chosen by the magic number; this writer always writes little-endian
// whatever the host, so the bytes do not depend on the machine.
void putLe32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
void putLe16(uint8_t* at, uint16_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}
} // namespace

std::array<uint8_t, kFileHeaderSize> pcapFileHeader() {
    std::array<uint8_t, kFileHeaderSize> h{};
    putLe32(&h[0], kMagicMicroseconds);
    putLe16(&h[4], 2); // version 2.4
    putLe16(&h[6], 4);
    // time zone offset and accuracy (8..15) stay 0
    putLe32(&h[16], kSnapLength);
    putLe32(&h[20], kLinkTypeSocketCan);
    return h;
}

void appendPcapRecord(std::vector<uint8_t>& out, const CanRecord& f) {
    const size_t frameSize = f.fd ? kFdFrameSize : kClassicFrameSize;
    const size_t length = std::min<size_t>(f.length, frameSize - 8);
    const auto sinceEpoch =
        std::chrono::duration_cast<std::chrono::microseconds>(f.time.time_since_epoch()).count();
    const uint64_t micros = sinceEpoch < 0 ? 0 : static_cast<uint64_t>(sinceEpoch);

    const size_t at = out.size();
    out.resize(at + kRecordHeaderSize + frameSize, 0);
    uint8_t* r = out.data() + at;
    putLe32(r, static_cast<uint32_t>(micros / 1000000));
    putLe32(r + 4, static_cast<uint32_t>(micros % 1000000));
    putLe32(r + 8, static_cast<uint32_t>(frameSize));
    putLe32(r + 12, static_cast<uint32_t>(frameSize));

    uint8_t* c = r + kRecordHeaderSize;
    const uint32_t id = f.extended ? (f.id & 0x1FFFFFFF) | kExtendedFlag : f.id & 0x7FF;
    c[0] = static_cast<uint8_t>(id >> 24); // network byte order for this link type
    c[1] = static_cast<uint8_t>(id >> 16);
    c[2] = static_cast<uint8_t>(id >> 8);
    c[3] = static_cast<uint8_t>(id);
    c[4] = static_cast<uint8_t>(length);
    if (f.fd) {
        c[5] = kFdFrame | (f.bitRateSwitch ? kFdBitRateSwitch : 0) | (f.errorState ? kFdErrorState : 0);
    }
    std::copy_n(f.data.begin(), length, c + 8);
}

} // namespace hx::capture
