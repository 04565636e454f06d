#pragma once
// The channel descriptor of a logical connect over ISO 15765: 18 bytes, packed.
#include <cstdint>

#include "hx/passthru/j2534.h"

extern "C" {
#pragma pack(push, 1)
typedef struct {
    uint32_t LocalTxFlags;         // 0, 0x80 (extended addressing), 0x100 (29-bit) or 0x180
    uint32_t RemoteTxFlags;        // the same, each also with 0x40 (frame padding)
    unsigned char LocalAddress[5]; // identifier, most significant byte first, then the extended address
    unsigned char RemoteAddress[5];
} ISO15765_CHANNEL_DESCRIPTOR;
#pragma pack(pop)
}

static_assert(sizeof(ISO15765_CHANNEL_DESCRIPTOR) == 18);
