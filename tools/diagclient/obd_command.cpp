// `hx-diag obd --bus BUS`: the OBD-II scan of one bus. Connects the bus's channel (with its
// initialisation), reads the supported PIDs of service 01 and the VIN, prints them and closes.
#include <cstdio>
#include <memory>

#include "commands.h"
#include "diag_link.h"
#include "hex_text.h"
#include "obd_channel.h"
#include "obd_reader.h"
#include "uds_text.h"
#include "vehicle_reads.h"

namespace hx::diag {

const char* const kObdHelp =
    "hx-diag obd --bus can|iso9141|iso14230|vpw|pwm [--node HEX] [--p2 MS] [--timeout MS]\n"
    "  the OBD-II scan of one bus: connects it (ISO 9141-2 with five-baud, ISO 14230-4 with fast\n"
    "  initialisation, CAN through ISO 15765 to the functional address 7DF), reads the supported\n"
    "  PIDs of service 01 and the VIN of service 09, prints them and closes everything.\n"
    "  --node HEX         J1850 PWM: the channel's node address (default F0)\n"
    "  --timeout MS       how long the first answer to a request may take (default 2000)\n"
    "  --p2 MS            how long each further answer of a multi-message answer may take (default 1000)\n";

namespace {
constexpr uint32_t kFunctionalRequest = 0x7DF;

int usageError(const char* what) {
    std::fprintf(stderr, "hx-diag: obd: %s\n%s", what, kObdHelp);
    return kUsage;
}

struct ObdOptions {
    std::optional<ObdBus> bus;
    uint8_t pwmNode = kDefaultPwmNode;
    ObdTiming timing;
};

int parse(Arguments& args, ObdOptions& options) {
    while (!args.done()) {
        const std::string_view option = args.next();
        const auto value = args.value();
        if (!value)
            return usageError("an option lacks its value");
        if (option == "--bus") {
            options.bus = parseObdBus(*value);
            if (!options.bus)
                return usageError("--bus takes can, iso9141, iso14230, vpw or pwm");
        } else if (option == "--node") {
            const auto node = parseHexBytes(*value);
            if (!node || node->size() != 1)
                return usageError("--node takes an address byte in hex");
            options.pwmNode = node->front();
        } else if (option == "--p2" || option == "--timeout") {
            const auto ms = parseUnsigned(*value);
            if (!ms || *ms == 0)
                return usageError("--p2 and --timeout take a number of milliseconds");
            (option == "--p2" ? options.timing.next : options.timing.first) = std::chrono::milliseconds(*ms);
        } else {
            return usageError("unknown option");
        }
    }
    if (!options.bus)
        return usageError("--bus is needed");
    return kDone;
}

// The two reads, printed; kDone or kEcuFailed.
int scan(UdsTransport& transport, ObdBus bus, const ObdTiming& timing) {
    ObdReader reader(transport, kFunctionalRequest, vinMessageCount(bus), timing);
    std::string error;
    const auto pids = reader.supportedPids(&error);
    if (!pids) {
        std::fprintf(stderr, "hx-diag: reading the supported PIDs: %s\n", error.c_str());
        return kEcuFailed;
    }
    if (reader.ecu())
        std::printf("ECU:                 %X\n", *reader.ecu());
    std::printf("Supported PIDs:      %s\n", hexText(*pids).c_str());
    const auto vin = reader.vin(&error);
    if (!vin) {
        std::fprintf(stderr, "hx-diag: reading the VIN: %s\n", error.c_str());
        return kEcuFailed;
    }
    const std::vector<uint8_t> characters(vin->begin(), vin->end());
    std::printf("VIN:                 %s\n", valueText(characters).c_str());
    return kDone;
}
} // namespace

int runObd(const PassThruLibrary& library, Arguments& args) {
    ObdOptions options;
    if (const int result = parse(args, options))
        return result;
    if (*options.bus == ObdBus::Can) {
        LinkOptions link;
        link.pair.padding = true;
        DiagLink diag(library);
        if (const int result = diag.open(link, true))
            return result;
        const int result = scan(diag.channels(), ObdBus::Can, options.timing);
        const int closed = diag.close();
        return result != kDone ? result : closed;
    }
    Session session(library);
    if (const int result = session.open())
        return result;
    auto channel = std::make_unique<ObdChannel>(session, *options.bus, options.pwmNode);
    int result = channel->open();
    if (result == kDone)
        result = scan(*channel, *options.bus, options.timing);
    const int disconnected = channel->close();
    const int closed = session.close();
    if (result != kDone)
        return result;
    return disconnected != kDone ? disconnected : closed;
}

} // namespace hx::diag
