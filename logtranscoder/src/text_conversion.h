#pragma once

#include "conversion_table.h"

#include <string>
#include <vector>

namespace hx::lt {

// Shared checks of the output name: LT_OK, or the code that refuses it. An output naming
// one of `inputs` would be read and replaced at once, so it is refused.
int checkOutputName(const char* output, const ConversionType& conversion,
                    const std::vector<std::string>& inputs);

// Converts one text log (every type but the channel-file merge). A large input whose output
// lines each depend on one input line only is converted by two threads unless `allowThreads`
// is false.
int convertTextLog(const ConversionType& conversion, const char* input, const char* output,
                   LT_PROGRESS_CALLBACK progress, void* user, bool allowThreads = true);

} // namespace hx::lt
