#pragma once

#include "conversion_table.h"

#include <string>
#include <vector>

namespace hx::lt {

// The recorder channel files that belong to `input`: files in its folder whose names start
// with its name up to the last ".", grouped by the two characters after "chan" (groups and the
// files in each in name order).
std::vector<std::vector<std::string>> findChannelFiles(const std::string& input);

// Merges the channel files by time stamp into one log (types 6 to 9).
int mergeChannelFiles(const ConversionType& conversion, const char* input, const char* output,
                      LT_PROGRESS_CALLBACK progress, void* user);

} // namespace hx::lt
