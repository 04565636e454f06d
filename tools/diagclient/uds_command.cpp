// hx-diag uds: one request in hex, its answer(s) in hex with a short decoding.
#include <cstdio>

#include "commands.h"
#include "diag_link.h"
#include "hex_text.h"
#include "uds_text.h"

namespace hx::diag {

const char* const kUdsHelp =
    "hx-diag uds [link options] [--functional] [--functional-id ID] HEX\n"
    "  sends one request (e.g. 22F190, or \"22 F1 90\") to the ECU and prints each answer in hex with a\n"
    "  short decoding of the service; a response-pending answer extends the wait. --functional sends it\n"
    "  to the functional identifier (--functional-id, default 07DF) and lists the answer of every ECU "
    "(0x7E8..0x7EF).\n"
    "  Exit code 0 for a positive answer, 4 for a negative one or none in time.\n";

namespace {
// Quotes the offending option, then prints this command's help and the link options' help. %.*s is
// used because a string_view need not end in a NUL.
int usageError(const char* what, std::string_view option) {
    std::fprintf(stderr, "hx-diag: %s '%.*s'\n%s%s", what, static_cast<int>(option.size()), option.data(),
                 kUdsHelp, kLinkOptionsHelp);
    return kUsage;
}
} // namespace

int runUds(const PassThruLibrary& library, Arguments& args) {
    LinkOptions options;
    bool functional = false;
    std::optional<std::vector<uint8_t>> request;
    while (!args.done()) {
        const std::string_view option = args.next();
        // Link options get the first look at every argument; on Bad the command ends with kUsage
        // and prints nothing of its own.
        const OptionResult taken = takeLinkOption(option, args, options);
        if (taken == OptionResult::Bad)
            return kUsage;
        if (taken == OptionResult::Taken)
            continue;
        if (option == "--functional") {
            functional = true;
        } else if (option == "--functional-id") {
            const auto value = args.value();
            // No value after the option and text that is not hex both end up as nullopt here.
            const auto id = value ? parseHexBytes(*value) : std::nullopt;
            // More than four bytes would not fit the 32-bit identifier.
            if (!id || id->size() > 4)
                return usageError("--functional-id needs an identifier in hex, not", value.value_or(""));
            options.functional = 0;
            // The bytes fold big-endian: "07DF" parses to 07 DF and gives 0x7DF. Naming the
            // identifier also turns on --functional.
            for (const uint8_t b : *id)
                options.functional = options.functional << 8 | b;
            functional = true;
        } else if (!option.starts_with("--") && !request) {
            request = parseHexBytes(option);
            if (!request)
                return usageError("not a request in hex:", option);
        } else {
            return usageError("uds does not know", option);
        }
    }
    if (!request)
        return usageError("uds needs a request in hex, not", "");
    // The longest request depends on the address pair and on CAN FD, so a copy of the pair gets
    // the bus's fd flag before longestMessage is asked.
    IsoAddressPair pair = options.pair;
    pair.fd = options.bus.fd;
    if (request->size() > longestMessage(pair))
        return usageError("a request holds at most 4095 bytes (4124 with --fd):", "");

    DiagLink link(library);
    // A nonzero result from open becomes the exit code as it stands.
    if (const int result = link.open(options, functional))
        return result;
    const uint32_t to = functional ? options.functional : options.pair.request;
    std::printf("Request  %X: %s\n", to, hexText(*request).c_str());
    // Flushed so that the request line is out before the wait for the answer starts.
    std::fflush(stdout);
    const UdsOutcome outcome =
        functional ? link.client().requestAll(to, *request) : link.client().request(to, *request);
    if (outcome.pending > 0)
        std::printf("(%u response-pending answer(s))\n", outcome.pending);
    int result = kDone;
    // TesterPresent with the suppress bit (3E 80) expects no answer, so a NoAnswer is printed as
    // expected, not reported as a failure.
    const bool suppressed = (*request)[0] == 0x3E && request->size() >= 2 && ((*request)[1] & 0x80);
    if (outcome.answered()) {
        for (const UdsReply& reply : outcome.replies) {
            std::printf("Answer   %X: %s\n", reply.from, hexText(reply.data).c_str());
            std::printf("         %s\n", describeAnswer(*request, reply.data).c_str());
            // Every reply is still printed, but one empty or negative reply makes the exit code
            // kEcuFailed.
            if (reply.data.empty() || reply.data[0] == 0x7F)
                result = kEcuFailed;
        }
    } else if (suppressed && outcome.status == UdsOutcome::Status::NoAnswer) {
        std::puts("No answer (positive response suppressed)");
    } else {
        result = reportFailure("uds", outcome, link.client().timing());
    }
    // The link is closed on every path once it is open; a failure of the request takes precedence
    // over the result of close.
    const int closed = link.close();
    return result != kDone ? result : closed;
}

} // namespace hx::diag
