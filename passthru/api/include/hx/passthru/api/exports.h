#pragma once
// The exported entry points, for entry points that call one another (PassThruOpen logs the
// versions through PassThruReadVersion; PassThruReadSerialNum reads through
// PassThruReadZRSerialNum). The call lock is recursive, so the inner call runs in the caller's frame.
#include <cstdint>

#include "hx/passthru/j2534.h"

extern "C" {
uint32_t PassThruReadVersion(uint32_t DeviceID, char* pFirmwareVersion, char* pDllVersion, char* pApiVersion);
uint32_t PassThruReadZRSerialNum(uint32_t DeviceID, char* pSerial);
}
