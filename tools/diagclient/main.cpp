// hx-diag: a command-line J2534 client.
//   hx-diag [--library PATH]                 scans, opens the first device, prints its versions and
//                                            serial number, closes it
//   hx-diag [--library PATH] monitor ...     prints received CAN or CAN FD frames
//   hx-diag [--library PATH] send ...        sends a frame once or every N ms
//
// Exit codes: 0 done, 1 a pass-thru call failed (or a frame was not sent), 2 bad arguments or the
// library cannot be loaded, 3 no device found.
#include <cstdio>
#include <string>
#include <string_view>

#include "commands.h"

namespace {

void usage() {
    std::fprintf(
        stderr,
        "usage: hx-diag [--library PATH] [monitor|send ...]\n"
        "  --library PATH     pass-thru library to load (default: hxKTAZelmo050032 beside this program)\n"
        "  (no command)       device versions and serial number\n\n%s\n%s\nbus options:\n%s",
        hx::diag::kMonitorHelp, hx::diag::kSendHelp, hx::diag::kBusOptionsHelp);
}

} // namespace

int main(int argc, char** argv) {
    using namespace hx::diag;
    std::filesystem::path libraryPath = hx::platform::executablePath().parent_path() /
                                        hx::platform::sharedLibraryFileName("hxKTAZelmo050032");
    int at = 1;
    while (at < argc && std::string_view(argv[at]) == "--library" && at + 1 < argc) {
        libraryPath = argv[at + 1];
        at += 2;
    }
    const std::string_view command = at < argc ? argv[at] : "";
    if (!command.empty() && command != "monitor" && command != "send") {
        usage();
        return command == "--help" || command == "-h" ? kDone : kUsage;
    }

    std::string error;
    const auto library = PassThruLibrary::load(libraryPath, &error);
    if (!library) {
        std::fprintf(stderr, "hx-diag: cannot load %s: %s\n", libraryPath.c_str(), error.c_str());
        return kUsage;
    }
    Arguments args(argc, argv, at + 1);
    if (command == "monitor")
        return runMonitor(*library, args);
    if (command == "send")
        return runSend(*library, args);
    return runInfo(*library);
}
