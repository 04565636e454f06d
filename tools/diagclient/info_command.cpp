#include <cstdio>

#include "commands.h"

namespace hx::diag {

int runInfo(const PassThruLibrary& library) {
    const auto& api = library.api();
    Session session(library);
    if (const int result = session.open())
        return result;
    const uint32_t deviceId = session.deviceId();
    char firmware[HX_VERSION_TEXT_SIZE] = {};
    char dll[HX_VERSION_TEXT_SIZE] = {};
    char apiVersion[HX_VERSION_TEXT_SIZE] = {};
    if (const uint32_t code = api.ReadVersion(deviceId, firmware, dll, apiVersion))
        return failed(library, "PassThruReadVersion", code);
    char hardware[HX_VERSION_TEXT_SIZE] = {};
    if (const uint32_t code = api.ReadHWVersion(deviceId, hardware))
        return failed(library, "PassThruReadHWVersion", code);
    char bootLoader[HX_VERSION_TEXT_SIZE] = {};
    if (const uint32_t code = api.ReadBLVersion(deviceId, bootLoader))
        return failed(library, "PassThruReadBLVersion", code);
    char serial[HX_SERIAL_TEXT_SIZE] = {};
    if (const uint32_t code = api.ReadSerialNum(deviceId, serial))
        return failed(library, "PassThruReadSerialNum", code);
    std::printf("Firmware version:    %s\n", firmware);
    std::printf("DLL version:         %s\n", dll);
    std::printf("API version:         %s\n", apiVersion);
    std::printf("Hardware version:    %s\n", hardware);
    std::printf("Boot-loader version: %s\n", bootLoader);
    std::printf("Serial number:       %s\n", serial);
    return session.close();
}

} // namespace hx::diag
