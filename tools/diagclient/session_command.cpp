// The main job: a diagnostic session with the engine ECU. Reads the VIN (UDS, else OBD-II), the
// part and serial numbers when the ECU has them, and the stored DTCs (UDS, else OBD-II).
#include <cstdio>

#include "commands.h"
#include "diag_link.h"
#include "vehicle_reads.h"

namespace hx::diag {

const char* const kSessionHelp =
    "hx-diag [session] [link options]\n"
    "  the diagnostic session: opens the device, connects CAN and an ISO 15765 channel to the ECU,\n"
    "  reads its VIN, part and serial numbers and stored DTCs, prints them and closes everything.\n";

// Only link options are accepted; anything else prints the help and returns kUsage before the link
// is opened.
int runSession(const PassThruLibrary& library, Arguments& args) {
    LinkOptions options;
    while (!args.done()) {
        const std::string_view option = args.next();
        const OptionResult taken = takeLinkOption(option, args, options);
        if (taken == OptionResult::Bad)
            return kUsage;
        if (taken == OptionResult::NotMine) {
            std::fprintf(stderr, "hx-diag: session does not know '%.*s'\n%s%s",
                         static_cast<int>(option.size()), option.data(), kSessionHelp, kLinkOptionsHelp);
            return kUsage;
        }
    }
    DiagLink link(library);
    if (const int result = link.open(options))
        return result;
    UdsClient& client = link.client();
    // Every request goes to the request identifier of the configured pair.
    const uint32_t to = options.pair.request;

    bool lost = false;
    // A failed VIN read is remembered in result but does not stop the part and serial number
    // reads; only `lost` stops them.
    int result = readVin(client, to, &lost);
    if (!lost) {
        // The two identifiers are read in order, and one the ECU does not return prints nothing.
        for (const auto& [did, label] : {std::pair<uint16_t, const char*>{0xF187, "Part number:         "},
                                         {0xF18C, "Serial number:       "}}) {
            if (const auto value = readDid(client, to, did, &lost))
                std::printf("%s%s\n", label, valueText(*value).c_str());
            if (lost)
                break;
        }
    }
    if (!lost) {
        // The DTC result replaces result only when the VIN read succeeded, so the first failure
        // decides the exit code.
        if (const int dtcs = readDtcs(client, to); result == kDone)
            result = dtcs;
    } else {
        // Losing the ECU at any point gives kEcuFailed, whatever the earlier results were.
        result = kEcuFailed;
    }
    const int closed = link.close();
    // The link is closed once it has been opened, and a close failure shows only when the reads
    // succeeded.
    return result != kDone ? result : closed;
}

} // namespace hx::diag
