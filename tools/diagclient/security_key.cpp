#include "security_key.h"

#include <bit>

namespace hx::diag {

// Packs the seed big-endian, XORs it with the mask, rotates the result left by 7 and unpacks it
// big-endian. For example, seed 00 00 00 01 with mask 0 gives 1, rotated to 0x80, so the key is 00
// 00 00 80.
std::optional<std::vector<uint8_t>> keyFromSeed(std::span<const uint8_t> seed, uint32_t mask) {
    if (seed.size() != 4)
        return std::nullopt;
    const uint32_t value = static_cast<uint32_t>(seed[0]) << 24 | seed[1] << 16 | seed[2] << 8 | seed[3];
    const uint32_t key = std::rotl(value ^ mask, 7);
    return std::vector<uint8_t>{static_cast<uint8_t>(key >> 24), static_cast<uint8_t>(key >> 16),
                                static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key)};
}

} // namespace hx::diag
