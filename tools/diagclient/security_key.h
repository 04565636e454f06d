#pragma once
// The security-access rule the simulated ECU documents: the key is the seed with each byte
// XORed by the matching byte of the 32-bit mask (most significant mask byte first, repeating for
// seeds longer than four bytes). The mask is the ECU's secret; hx-diag takes it from
// --security-mask, with the same default as the ECU's `security_mask` scenario setting.
#include <cstdint>
#include <span>
#include <vector>

namespace hx::diag {

constexpr uint32_t kDefaultSecurityMask = 0x5A3C96E1;

std::vector<uint8_t> keyFromSeed(std::span<const uint8_t> seed, uint32_t mask);

} // namespace hx::diag
