#pragma once
// The download of an image into an ECU (request download, transfer data, request transfer exit):
// the size announced, the bytes taken so far, the block sequence counter and the image's CRC-32.
// The bytes themselves are not kept; the CRC is what the exit checks.
#include <cstdint>
#include <optional>

#include "hx/wire/bytes.h"

namespace hx::engine::uds {

// CRC-32 of zlib and Ethernet (reflected polynomial 0xEDB88320, initial value and final XOR
// 0xFFFFFFFF), in steps: crc32(crc32(0, a), b) == crc32(0, a + b).
uint32_t crc32(uint32_t crc, wire::ByteView data);

class Download {
public:
    static constexpr uint32_t kMaxImage = 64u << 20;

    bool active() const { return active_; }
    void begin(uint32_t size);
    void end() { active_ = false; }

    enum class Block { Taken, Repeated, WrongCounter, TooMuch };
    // A transfer-data block: the counter must be the next one (01 first, FF wraps to 00); the last
    // block again is acknowledged without taking its data twice.
    Block transfer(uint8_t counter, wire::ByteView data);

    bool complete() const { return received_ == size_; }
    uint32_t crc() const { return crc_; }

private:
    bool active_ = false;
    uint32_t size_ = 0;
    uint32_t received_ = 0;
    uint32_t crc_ = 0;
    uint8_t next_ = 1;
    std::optional<uint8_t> last_;
};

} // namespace hx::engine::uds
