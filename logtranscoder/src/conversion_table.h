#pragma once

#include "log_format.h"

#include <memory>
#include <string_view>

namespace hx::lt {

enum class InputFormat { Varkel, Asc, X15, DataLog, ChannelFiles };
enum class OutputFormat { Varkel, Asc, Busmaster, X15 };

struct ConversionType {
    int type;
    InputFormat input;
    std::string_view inputExtension;
    OutputFormat output;
    std::string_view outputExtension;
    // Comment written where the input holds a trigger; empty writes nothing.
    std::string_view triggerText;
};

const ConversionType* findConversion(int type);

// Longest output name accepted.
inline constexpr size_t kMaxOutputName = 255;

// LT_OK when `name` has at least 5 characters, ends in `extension` and (for an output) is not
// longer than kMaxOutputName; LT_BAD_FILE_NAME otherwise. A missing name gives `missingCode`.
int checkFileName(const char* name, std::string_view extension, bool isOutput, int missingCode);

} // namespace hx::lt
