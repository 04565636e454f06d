#pragma once
// Command-line options that several hx-diag commands share.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session.h"

namespace hx::diag {

// Walks the arguments of one command.
class Arguments {
public:
    Arguments(int argc, char** argv, int first) : args_(argv + std::min(first, argc), argv + argc) {}
    bool done() const { return at_ >= args_.size(); }
    std::string_view next() { return args_[at_++]; }
    // The value of the option just taken; nullopt when there is none.
    std::optional<std::string_view> value() {
        if (done())
            return std::nullopt;
        return next();
    }

private:
    std::vector<std::string_view> args_;
    size_t at_ = 0;
};

std::optional<uint32_t> parseUnsigned(std::string_view text);

enum class OptionResult { NotMine, Taken, Bad };
// --fd, --pins A,B, --rate BPS, --data-rate BPS; a bad value is reported on stderr.
OptionResult takeBusOption(std::string_view option, Arguments& args, BusOptions& bus);

// The bus options' lines of the usage text.
extern const char* const kBusOptionsHelp;

} // namespace hx::diag
