#pragma once
// The security-access rule the simulated ECU documents: the key is (seed XOR mask) rotated left by
// 7 bits, all 32-bit and big-endian on the wire. The mask is the ECU's secret; hx-diag takes it from
// --security-mask, with the same default as the ECU's `security_mask` scenario setting.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace hx::diag {

constexpr uint32_t kDefaultSecurityMask = 0x5A17C3E9;

// The 4-byte key for a 4-byte seed; nullopt for a seed of another length.
std::optional<std::vector<uint8_t>> keyFromSeed(std::span<const uint8_t> seed, uint32_t mask);

} // namespace hx::diag
