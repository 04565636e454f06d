#include "diag_link.h"

#include <charconv>
#include <cstdio>

namespace hx::diag {

const char* const kLinkOptionsHelp =
    "  --request ID       the ECU's physical request identifier, hex (default 7E0)\n"
    "  --response ID      its response identifier, hex (default: request + 8)\n"
    "  --ext-address BYTE extended addressing: the ECU's address byte (hex) leads every frame\n"
    "  --no-padding       send frames of their own length instead of padded to 8 bytes\n"
    "  --p2 MS            how long an answer may take to begin (default 1000)\n"
    "  --p2-star MS       how long after a response-pending answer, or for a segmented answer that\n"
    "                     has begun (default 5000)\n";

namespace {
std::optional<uint32_t> parseHexId(std::string_view text) {
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 0x1FFFFFFF)
        return std::nullopt;
    return value;
}

OptionResult bad(std::string_view option, const char* what) {
    std::fprintf(stderr, "hx-diag: %.*s needs %s\n", static_cast<int>(option.size()), option.data(), what);
    return OptionResult::Bad;
}
} // namespace

OptionResult takeLinkOption(std::string_view option, Arguments& args, LinkOptions& link) {
    const OptionResult bused = takeBusOption(option, args, link.bus);
    if (bused != OptionResult::NotMine)
        return bused;
    if (option == "--request" || option == "--response") {
        const auto value = args.value();
        const auto id = value ? parseHexId(*value) : std::nullopt;
        if (!id)
            return bad(option, "a CAN identifier in hex");
        if (option == "--request") {
            link.pair.request = *id;
            if (*id <= 0x7FF)
                link.pair.response = *id + 8;
        } else {
            link.pair.response = *id;
        }
        link.pair.extendedIds = link.pair.request > 0x7FF || link.pair.response > 0x7FF;
        return OptionResult::Taken;
    }
    if (option == "--ext-address") {
        const auto value = args.value();
        const auto id = value && value->size() <= 2 ? parseHexId(*value) : std::nullopt;
        if (!id)
            return bad(option, "an address byte in hex");
        link.pair.address = static_cast<uint8_t>(*id);
        return OptionResult::Taken;
    }
    if (option == "--no-padding") {
        link.pair.padding = false;
        return OptionResult::Taken;
    }
    if (option == "--p2" || option == "--p2-star") {
        const auto value = args.value();
        const auto ms = value ? parseUnsigned(*value) : std::nullopt;
        if (!ms || *ms == 0)
            return bad(option, "a number of milliseconds");
        if (option == "--p2") {
            link.timing.p2 = std::chrono::milliseconds(*ms);
        } else {
            // A segmented answer that has begun gets as long as a pending one.
            link.timing.p2Star = std::chrono::milliseconds(*ms);
            link.timing.reassembly = link.timing.p2Star;
        }
        return OptionResult::Taken;
    }
    return OptionResult::NotMine;
}

int DiagLink::open(const LinkOptions& options, bool everyone) {
    if (const int result = session_.open())
        return result;
    if (const int result = session_.connect(options.bus))
        return result;
    channels_ = std::make_unique<IsoChannels>(session_);
    IsoAddressPair pair = options.pair;
    pair.fd = options.bus.fd;
    if (const int result = channels_->add(pair))
        return result;
    if (everyone && !options.pair.extendedIds) {
        for (uint32_t response = 0x7E8; response <= 0x7EF; ++response) {
            if (response == options.pair.response || response - 8 == options.pair.request)
                continue;
            IsoAddressPair other = pair;
            other.request = response - 8;
            other.response = response;
            if (const int result = channels_->add(other))
                return result;
        }
    }
    std::printf("ISO 15765 channel: request %X, response %X%s%s\n", pair.request, pair.response,
                pair.padding ? ", padded frames" : "", pair.fd ? ", CAN FD frames" : "");
    client_ = std::make_unique<UdsClient>(*channels_, options.timing);
    return kDone;
}

int DiagLink::close() {
    int result = channels_ ? channels_->close() : kDone;
    const int closed = session_.close();
    return result != kDone ? result : closed;
}

} // namespace hx::diag
