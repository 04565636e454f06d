#pragma once
// Configuration parameter IDs (GET_CONFIG and SET_CONFIG) the bus classes handle.
#include <cstdint>

namespace hx::passthru {

inline constexpr uint32_t kParamDataRate = 0x01;
// The byte-oriented buses.
inline constexpr uint32_t kParamNodeAddress = 0x04;
inline constexpr uint32_t kParamNetworkLine = 0x05;
inline constexpr uint32_t kParamP1Min = 0x06;
inline constexpr uint32_t kParamP1Max = 0x07;
inline constexpr uint32_t kParamP2Min = 0x08;
inline constexpr uint32_t kParamP2Max = 0x09;
inline constexpr uint32_t kParamP3Min = 0x0A;
inline constexpr uint32_t kParamP3Max = 0x0B;
inline constexpr uint32_t kParamP4Min = 0x0C;
inline constexpr uint32_t kParamP4Max = 0x0D;
inline constexpr uint32_t kParamW1 = 0x0E;
inline constexpr uint32_t kParamW2 = 0x0F;
inline constexpr uint32_t kParamW3 = 0x10;
inline constexpr uint32_t kParamW4 = 0x11;
inline constexpr uint32_t kParamW5 = 0x12;
inline constexpr uint32_t kParamTIdle = 0x13;
inline constexpr uint32_t kParamTIniL = 0x14;
inline constexpr uint32_t kParamTWup = 0x15;
inline constexpr uint32_t kParamParity = 0x16;
inline constexpr uint32_t kParamW0 = 0x19;
inline constexpr uint32_t kParamT1Max = 0x1A;
inline constexpr uint32_t kParamT2Max = 0x1B;
inline constexpr uint32_t kParamT4Max = 0x1C;
inline constexpr uint32_t kParamT5Max = 0x1D;
inline constexpr uint32_t kParamDataBits = 0x20;
inline constexpr uint32_t kParamFiveBaudMod = 0x21;
inline constexpr uint32_t kParamT3Max = 0x24;
inline constexpr uint32_t kParamUebT0Min = 0x8028; // to 0x8031, UEB_T9_MIN
inline constexpr uint32_t kParamUebT9Min = 0x8031;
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
