/*
 * Keeps the process-wide last-error text in a mutex-guarded buffer, with a thread-local flag that
 * diverts background threads. Application threads store a text of at most HX_LAST_ERROR_SIZE - 1
 * characters. On a background thread, formatted texts go to the debug log instead, and texts
 * chosen by status code are dropped.
 */
#include <cstdio>
#include <cstring>

#include "hx/passthru/debug_log.h"
#include "hx/passthru/last_error.h"
#include "hx/platform/mutex.h"

namespace hx::passthru {

namespace {
constexpr size_t kScratchSize = 1024;

struct LastError {
    hx::platform::Mutex mutex;
    char text[HX_LAST_ERROR_SIZE] HX_GUARDED_BY(mutex) = {};
};
LastError& lastError() {
    static LastError instance;
    return instance;
}

// Each thread has its own flag, false until a BackgroundThreadScope sets it.
thread_local bool tBackground = false;

void store(const char* text) {
    auto& state = lastError();
    hx::platform::MutexLock lock(state.mutex);
    // At most 119 characters and the terminator.
    const void* end = std::memchr(text, '\0', HX_LAST_ERROR_SIZE - 1);
    const size_t length =
        end ? static_cast<size_t>(static_cast<const char*>(end) - text) : HX_LAST_ERROR_SIZE - 1;
    std::memcpy(state.text, text, length);
    state.text[length] = '\0';
}
} // namespace

// The previous value is saved so that nested scopes restore it in order.
BackgroundThreadScope::BackgroundThreadScope() : previous_(tBackground) {
    tBackground = true;
}
BackgroundThreadScope::~BackgroundThreadScope() {
    tBackground = previous_;
}
bool isBackgroundThread() {
    return tBackground;
}

void setLastErrorByCode(uint32_t code) {
    const char* text = statusText(code);
    // On a background thread a code-based text is neither stored nor logged.
    if (text == nullptr || tBackground)
        return;
    store(text);
}

void setLastErrorTextV(const char* format, va_list args) {
    char scratch[kScratchSize];
    // Output longer than 1023 characters is cut before it is either logged or stored.
    std::vsnprintf(scratch, sizeof scratch, format, args);
    if (tBackground) {
        debugLog().writeText("LastError", "SetLastErrorText()", kSeverityError, scratch);
        return;
    }
    store(scratch);
}

void setLastErrorText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    setLastErrorTextV(format, args);
    va_end(args);
}

void readLastError(char* out) {
    auto& state = lastError();
    hx::platform::MutexLock lock(state.mutex);
    // Copies the whole buffer. It is always terminated because it starts zeroed and store() writes
    // a terminator.
    std::memcpy(out, state.text, HX_LAST_ERROR_SIZE);
}

std::string lastErrorText() {
    char copy[HX_LAST_ERROR_SIZE];
    readLastError(copy);
    // The std::string stops at the first zero byte.
    return copy;
}

} // namespace hx::passthru
