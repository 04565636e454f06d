/*
 * Exposes the library's C entry points: a file conversion call and a start, record and stop set
 * for the live log. A conversion is looked up by number, runs only while it holds the global flag,
 * and goes to the channel merge or the text conversion. Every exception is turned into a result
 * code so none crosses the C boundary. All live log calls share one function-local static LiveLog.
 */
#include "channel_merge.h"
#include "conversion_table.h"
#include "live_log.h"
#include "text_conversion.h"

#include "hx/logtranscoder/log_transcoder.h"

#include <atomic>
#include <new>

#if defined(_WIN32)
#define LT_EXPORT extern "C" __declspec(dllexport)
#else
#define LT_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Conversions share nothing but are kept one at a time, as the callers expect. Only ever
// tried, never waited for: a flag may be tried by any thread, including the one converting
// (a progress callback that starts another conversion).
std::atomic_flag conversionRunning = ATOMIC_FLAG_INIT;

class ConversionSlot {
public:
    // The slot owns the flag only if test_and_set found it clear; the destructor clears it only
    // then, so a refused attempt never releases the flag of a conversion still running.
    ConversionSlot() : owned_(!conversionRunning.test_and_set(std::memory_order_acquire)) {}
    ~ConversionSlot() {
        if (owned_) {
            conversionRunning.clear(std::memory_order_release);
        }
    }
    ConversionSlot(const ConversionSlot&) = delete;
    ConversionSlot& operator=(const ConversionSlot&) = delete;
    bool owned() const { return owned_; }

private:
    bool owned_;
};

hx::lt::LiveLog& liveLog() {
    // Constructed on first use; its destructor runs at program exit and stops a log still running.
    static hx::lt::LiveLog log;
    return log;
}

} // namespace

LT_EXPORT int LT_CALL ConvertLogFileFormat(int type, const char* input, const char* output,
                                           LT_PROGRESS_CALLBACK progress, void* user) {
    // The type is checked before the slot is taken, so an unknown type never competes for the
    // flag.
    const hx::lt::ConversionType* conversion = hx::lt::findConversion(type);
    if (conversion == nullptr) {
        return LT_UNKNOWN_TYPE;
    }
    const ConversionSlot slot;
    if (!slot.owned()) {
        return LT_CONVERSION_RUNNING;
    }
    try {
        return conversion->input == hx::lt::InputFormat::ChannelFiles
                   ? hx::lt::mergeChannelFiles(*conversion, input, output, progress, user)
                   : hx::lt::convertTextLog(*conversion, input, output, progress, user);
    } catch (const std::bad_alloc&) {
        return LT_MALFORMED_FRAME;
    } catch (...) {
        return LT_OUTPUT_UNAVAILABLE;
    }
}

LT_EXPORT int LT_CALL StartLog(int format, int append, const char* output, uint32_t maxRecords) {
    try {
        return liveLog().start(format, append, output, maxRecords);
    } catch (...) {
        return LT_LIVE_ALLOC_FAILED;
    }
}

LT_EXPORT int LT_CALL LogRecord(const void* record) {
    try {
        return liveLog().record(record);
    } catch (...) {
        return LT_LIVE_RECORD_ALLOC;
    }
}

LT_EXPORT int LT_CALL StopLog(void) {
    try {
        return liveLog().stop();
    } catch (...) {
        return LT_FOOTER_WRITE_FAILED;
    }
}
