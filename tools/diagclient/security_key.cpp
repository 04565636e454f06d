#include "security_key.h"

namespace hx::diag {

std::vector<uint8_t> keyFromSeed(std::span<const uint8_t> seed, uint32_t mask) {
    std::vector<uint8_t> key(seed.begin(), seed.end());
    for (size_t i = 0; i < key.size(); ++i)
        key[i] ^= static_cast<uint8_t>(mask >> (8 * (3 - i % 4)));
    return key;
}

} // namespace hx::diag
