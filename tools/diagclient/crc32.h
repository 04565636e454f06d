#pragma once
// CRC-32 as zip and Ethernet compute it (reflected polynomial 0xEDB88320, initial and final
// value 0xFFFFFFFF): the check value a download's transfer exit carries.
#include <cstdint>
#include <span>

namespace hx::diag {

class Crc32 {
public:
    void add(std::span<const uint8_t> bytes);
    uint32_t value() const { return ~state_; }

private:
    uint32_t state_ = 0xFFFFFFFFu;
};

inline uint32_t crc32(std::span<const uint8_t> bytes) {
    Crc32 crc;
    crc.add(bytes);
    return crc.value();
}

} // namespace hx::diag
