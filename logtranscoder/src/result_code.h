#pragma once

#include "hx/logtranscoder/log_transcoder.h"

namespace hx::lt {

// Reader outcomes beside the result codes of the exports.
inline constexpr int kTrigger = 18;    // a trigger or a new recording run in the input
inline constexpr int kSkipLine = 19;   // a line that carries no frame
inline constexpr int kEndOfInput = 20; // the format's end marker, or the end of the file

} // namespace hx::lt
