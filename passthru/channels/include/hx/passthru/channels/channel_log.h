#pragma once
// The debug-log sink of the channel framework: lines under one source name through a log that may
// be absent (objects built without one, as in tests). CallLog brackets each operation with it.
#include <cstdarg>
#include <cstdint>

#include "hx/passthru/call_log.h"
#include "hx/passthru/debug_log.h"
#include "hx/platform/printf_format.h"

namespace hx::passthru {

struct ChannelLogSink {
    DebugLog* log;
    const char* source;

    void operator()(const char* function, uint32_t severity, const char* format, ...) const
        HX_PRINTF_FORMAT(4, 5) {
        va_list args;
        va_start(args, format);
        writeDebugV(log, source, function, severity, format, args);
        va_end(args);
    }
};

using ChannelCallLog = CallLog<ChannelLogSink>;

} // namespace hx::passthru
