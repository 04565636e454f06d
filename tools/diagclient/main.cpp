// hx-diag: scans for vehicle interfaces, opens the first one, prints its versions and serial
// number, and closes it again.
//
// Exit codes: 0 done, 1 a pass-thru call failed, 2 bad arguments or the library cannot be loaded,
// 3 no device found.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "passthru_library.h"

namespace {

enum ExitCode { kDone = 0, kCallFailed = 1, kUsage = 2, kNoDevice = 3 };

void usage() {
    std::fputs(
        "usage: hx-diag [--library PATH]\n"
        "  --library PATH   pass-thru library to load (default: hxKTAZelmo050032 beside this program)\n",
        stderr);
}

// Reports a failed call with the library's own text.
int failed(const hx::diag::PassThruLibrary& library, const char* call, uint32_t code) {
    const std::string text = library.lastError();
    std::fprintf(stderr, "hx-diag: %s failed with 0x%02X: %s\n", call, static_cast<unsigned>(code),
                 text.empty() ? "(no error text)" : text.c_str());
    return kCallFailed;
}

// Reads the device facts; the device stays open for the caller to close.
int printDevice(const hx::diag::PassThruLibrary& library, uint32_t deviceId) {
    const auto& api = library.api();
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
    return kDone;
}

} // namespace

int main(int argc, char** argv) {
    std::filesystem::path libraryPath = hx::platform::executablePath().parent_path() /
                                        hx::platform::sharedLibraryFileName("hxKTAZelmo050032");
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--library" && i + 1 < argc) {
            libraryPath = argv[++i];
        } else {
            usage();
            return kUsage;
        }
    }

    std::string error;
    const auto library = hx::diag::PassThruLibrary::load(libraryPath, &error);
    if (!library) {
        std::fprintf(stderr, "hx-diag: cannot load %s: %s\n", libraryPath.c_str(), error.c_str());
        return kUsage;
    }
    const auto& api = library->api();

    uint32_t count = 0;
    if (const uint32_t code = api.ScanForDevices(&count))
        return failed(*library, "PassThruScanForDevices", code);
    std::printf("Devices found: %u\n", count);
    if (count == 0) {
        std::fputs("hx-diag: no vehicle interface found\n", stderr);
        return kNoDevice;
    }
    SDEVICE device{};
    if (const uint32_t code = api.GetNextDevice(&device))
        return failed(*library, "PassThruGetNextDevice", code);
    std::printf("Opening %s\n", device.DeviceName);

    uint32_t deviceId = 0;
    if (const uint32_t code = api.Open(device.DeviceName, &deviceId))
        return failed(*library, "PassThruOpen", code);
    std::printf("Device ID:           %u\n", deviceId);
    const int result = printDevice(*library, deviceId);
    if (const uint32_t code = api.Close(deviceId)) {
        const int closeResult = failed(*library, "PassThruClose", code);
        return result != kDone ? result : closeResult;
    }
    std::puts("Device closed");
    return result;
}
