#pragma once
// The process-wide last-error text that PassThruGetLastError returns (120 bytes, zero-terminated).
//
// Several threads write it: application threads inside an entry point and, later, the library's
// own background threads (write pump, device reader, data-logging events). A failure on a
// background thread must not replace the text that an application's call just stored, so a thread
// that marks itself with BackgroundThreadScope sends its texts to the debug log instead.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "hx/passthru/j2534.h"
#include "hx/platform/printf_format.h"

namespace hx::passthru {

// The standard text of a status code, or nullptr for a code that has none.
const char* statusText(uint32_t code);

// Stores the standard text of code; a code without a text leaves the stored text unchanged.
void setLastErrorByCode(uint32_t code);
// Formats into a 1024-byte scratch buffer and stores at most 119 characters of the result.
void setLastErrorText(const char* format, ...) HX_PRINTF_FORMAT(1, 2);
void setLastErrorTextV(const char* format, va_list args);
// Copies the stored text (always zero-terminated) into a buffer of HX_LAST_ERROR_SIZE bytes.
void readLastError(char* out);
std::string lastErrorText();

// Marks the current thread as one of the library's own background threads for its lifetime.
class BackgroundThreadScope {
public:
    BackgroundThreadScope();
    ~BackgroundThreadScope();
    BackgroundThreadScope(const BackgroundThreadScope&) = delete;
    BackgroundThreadScope& operator=(const BackgroundThreadScope&) = delete;

private:
    bool previous_;
};
bool isBackgroundThread();

} // namespace hx::passthru
