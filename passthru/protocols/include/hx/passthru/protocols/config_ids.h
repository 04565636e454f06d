#pragma once
// Configuration parameter IDs (GET_CONFIG and SET_CONFIG) the bus classes handle.
#include <cstdint>

namespace hx::passthru {

inline constexpr uint32_t kParamDataRate = 0x01;
inline constexpr uint32_t kParamHxTiming2B = 0x2B;
inline constexpr uint32_t kParamLoopback = 0x31;
inline constexpr uint32_t kParamFdDataPhaseRate = 0x805C;
inline constexpr uint32_t kParamHx805D = 0x805D;
inline constexpr uint32_t kParamHx805E = 0x805E;
inline constexpr uint32_t kParamHxRecorder = 0x10003;
inline constexpr uint32_t kParamAliasDataPhaseRate = 0x10010;
inline constexpr uint32_t kParamAlias805D = 0x10011;
inline constexpr uint32_t kParamAlias805E = 0x10012;
inline constexpr uint32_t kParamAlias2B = 0x10013;

} // namespace hx::passthru
