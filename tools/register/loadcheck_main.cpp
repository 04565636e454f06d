// hx-loadcheck: loads the pass-thru library by path, as an application does, prints what the
// library found at load (through its HXGetLoadState diagnostic export), and unloads it.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "hx/platform/module.h"

namespace {
using GetVersionStrFn = uint32_t (*)(char*, int32_t);
using GetLastErrorFn = uint32_t (*)(char*);
using GetLoadStateFn = uint32_t (*)(char*, uint32_t);
} // namespace

int main(int argc, char** argv) {
    std::filesystem::path library = hx::platform::executablePath().parent_path() /
                                    hx::platform::sharedLibraryFileName("hxKTAZelmo050032");
    if (argc > 2 || (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h"))) {
        std::fputs("usage: hx-loadcheck [LIBRARY]\n", stderr);
        return argc == 2 ? 0 : 2;
    }
    if (argc == 2)
        library = argv[1];

    std::printf("library: %s\n", library.string().c_str());
    std::string error;
    auto module = hx::platform::loadLibrary(library, &error);
    if (!module) {
        std::printf("load: failed (%s)\n", error.c_str());
        return 1;
    }
    std::printf("load: ok\n");

    auto getVersion = reinterpret_cast<GetVersionStrFn>(module->symbol("GetVersionStr"));
    auto getLastError = reinterpret_cast<GetLastErrorFn>(module->symbol("PassThruGetLastError"));
    auto getLoadState = reinterpret_cast<GetLoadStateFn>(module->symbol("HXGetLoadState"));
    int status = 0;
    if (getVersion) {
        char version[80] = {};
        const uint32_t code = getVersion(version, sizeof version);
        std::printf("GetVersionStr: 0x%02X %s\n", code, version);
    } else {
        std::printf("GetVersionStr: missing export\n");
        status = 1;
    }
    if (getLastError) {
        char text[120] = {};
        const uint32_t code = getLastError(text);
        std::printf("PassThruGetLastError: 0x%02X %s\n", code, text);
    } else {
        std::printf("PassThruGetLastError: missing export\n");
        status = 1;
    }
    if (getLoadState) {
        char state[8192] = {};
        const uint32_t code = getLoadState(state, sizeof state);
        if (code == 0)
            std::fputs(state, stdout);
        else
            std::printf("HXGetLoadState: 0x%02X\n", code);
    } else {
        std::printf("HXGetLoadState: missing export\n");
        status = 1;
    }
    std::fflush(stdout);
    module.reset();
    std::printf("unload: ok\n");
    return status;
}
