#pragma once

#include <string_view>

namespace logconv {

// What a result code of the log transcoder means, for a person.
std::string_view resultText(int code);
// What LT_CHANNEL_FILE_FAILED means when the merge still wrote the channels it could read.
std::string_view partialMergeText();

struct ConversionName {
    int type;
    std::string_view name;
    std::string_view description;
};

// The conversion types by number and by name.
const ConversionName* conversions(int& count);
int conversionFromText(std::string_view text); // 0 when unknown

} // namespace logconv
