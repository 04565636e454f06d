#include "options.h"

#include <charconv>
#include <cstdio>

namespace hx::diag {

const char* const kBusOptionsHelp = "  --fd               CAN FD (FD_CAN_PS) instead of CAN\n"
                                    "  --pins A,B         J1962 pin pair (default 6,14)\n"
                                    "  --rate BPS         bit rate, nominal rate on CAN FD (default 500000)\n"
                                    "  --data-rate BPS    CAN FD data-phase rate (default 2000000)\n";

std::optional<uint32_t> parseUnsigned(std::string_view text) {
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

namespace {
OptionResult bad(std::string_view option, std::optional<std::string_view> value) {
    std::fprintf(stderr, "hx-diag: %.*s needs %s, not '%.*s'\n", static_cast<int>(option.size()),
                 option.data(), option == "--pins" ? "two pin numbers (A,B)" : "a number",
                 static_cast<int>(value ? value->size() : 0), value ? value->data() : "");
    return OptionResult::Bad;
}
} // namespace

OptionResult takeBusOption(std::string_view option, Arguments& args, BusOptions& bus) {
    if (option == "--fd") {
        bus.fd = true;
        return OptionResult::Taken;
    }
    uint32_t* target = option == "--rate" ? &bus.rate : option == "--data-rate" ? &bus.dataRate : nullptr;
    if (target) {
        const auto value = args.value();
        const auto number = value ? parseUnsigned(*value) : std::nullopt;
        if (!number)
            return bad(option, value);
        *target = *number;
        return OptionResult::Taken;
    }
    if (option == "--pins") {
        const auto value = args.value();
        const auto comma = value ? value->find(',') : std::string_view::npos;
        const auto a =
            comma != std::string_view::npos ? parseUnsigned(value->substr(0, comma)) : std::nullopt;
        const auto b =
            comma != std::string_view::npos ? parseUnsigned(value->substr(comma + 1)) : std::nullopt;
        if (!a || !b)
            return bad(option, value);
        bus.pins[0] = *a;
        bus.pins[1] = *b;
        return OptionResult::Taken;
    }
    return OptionResult::NotMine;
}

} // namespace hx::diag
