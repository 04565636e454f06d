#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "commands.h"
#include "interrupt.h"
#include "message_capture.h"
#include "receiver.h"

namespace hx::diag {

const char* const kMonitorHelp =
    "hx-diag monitor [bus options] [--pass ID:MASK]... [--block ID:MASK]... [--seconds N] [--count N]\n"
    "                [--pcap FILE]\n"
    "  prints received frames with their time stamps (seconds.microseconds of the device clock) until\n"
    "  Ctrl-C, for N seconds or until N frames came. Without --pass every frame passes; ID:MASK is hex,\n"
    "  an 8-digit ID selects 29-bit frames (e.g. --pass 7E8:7FF). --pcap also writes them to FILE, a\n"
    "  pcap capture (SocketCAN frames) that Wireshark and tshark read.\n";

int runMonitor(const PassThruLibrary& library, Arguments& args) {
    BusOptions bus;
    std::vector<CanFilterText> pass;
    std::vector<CanFilterText> block;
    std::optional<uint32_t> seconds;
    std::optional<uint32_t> wanted;
    std::optional<std::string> pcapFile;
    while (!args.done()) {
        const std::string_view option = args.next();
        const OptionResult bused = takeBusOption(option, args, bus);
        if (bused == OptionResult::Bad)
            return kUsage;
        if (bused == OptionResult::Taken)
            continue;
        if (option == "--pass" || option == "--block") {
            const auto value = args.value();
            const auto filter = value ? parseFilter(*value) : std::nullopt;
            if (!filter) {
                std::fprintf(stderr, "hx-diag: %.*s needs ID:MASK in hex (e.g. 7E8:7FF)\n",
                             static_cast<int>(option.size()), option.data());
                return kUsage;
            }
            (option == "--pass" ? pass : block).push_back(*filter);
        } else if (option == "--seconds" || option == "--count") {
            const auto value = args.value();
            const auto number = value ? parseUnsigned(*value) : std::nullopt;
            if (!number) {
                std::fprintf(stderr, "hx-diag: %.*s needs a number\n", static_cast<int>(option.size()),
                             option.data());
                return kUsage;
            }
            (option == "--seconds" ? seconds : wanted) = *number;
        } else if (option == "--pcap") {
            const auto value = args.value();
            if (!value || value->empty()) {
                std::fprintf(stderr, "hx-diag: --pcap needs a file name\n");
                return kUsage;
            }
            pcapFile = std::string(*value);
        } else {
            std::fprintf(stderr, "hx-diag: monitor does not know '%.*s'\n%s%s",
                         static_cast<int>(option.size()), option.data(), kMonitorHelp, kBusOptionsHelp);
            return kUsage;
        }
    }

    // Opened first: a capture asked for and not possible is not worth opening the device.
    std::optional<MessageCapture> capture;
    if (pcapFile) {
        auto writer = capture::openPcapFile(*pcapFile, [](const std::string& problem) {
            std::fprintf(stderr, "hx-diag: %s\n", problem.c_str());
        });
        if (!writer)
            return kCallFailed;
        capture.emplace(std::move(writer));
    }

    Session session(library);
    if (const int result = session.open())
        return result;
    if (const int result = session.connect(bus))
        return result;
    if (pass.empty()) {
        if (const int result = session.passAll())
            return result;
    }
    for (const auto& f : pass) {
        if (const int result = session.filter(PASS_FILTER, f))
            return result;
    }
    for (const auto& f : block) {
        if (const int result = session.filter(BLOCK_FILTER, f))
            return result;
    }
    std::printf("Monitoring%s; Ctrl-C ends\n",
                seconds ? (" for " + std::to_string(*seconds) + " s").c_str() : "");
    std::fflush(stdout);

    catchInterrupts();
    using Clock = std::chrono::steady_clock;
    const auto until = seconds ? std::optional(Clock::now() + std::chrono::seconds(*seconds)) : std::nullopt;
    constexpr auto kSlice = std::chrono::milliseconds(100); // how soon Ctrl-C is noticed
    Receiver receiver(session);
    uint64_t frames = 0;
    while (!interrupted() && !(wanted && frames >= *wanted)) {
        auto wait = kSlice;
        if (until) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - Clock::now());
            if (left.count() <= 0)
                break;
            wait = std::min(wait, left);
        }
        const auto count = capture ? receiver.poll(wait, [&](const PASSTHRU_MSG& m) { capture->add(m); })
                                   : receiver.poll(wait);
        if (!count)
            return kCallFailed;
        frames += *count;
    }
    std::printf("%llu frame(s) received\n", static_cast<unsigned long long>(frames));
    if (capture) {
        capture->close();
        std::printf("Capture written to %s\n", pcapFile->c_str());
    }
    return session.close();
}

} // namespace hx::diag
