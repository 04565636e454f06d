#pragma once
// The seam for the exported entry points: the export macro and the common call frame.
//
//   HX_EXPORT uint32_t PassThruSomething(...) {
//       EntryFrame frame("PassThruSomething()");
//       if (frame.busy())
//           return frame.concurrentCall();
//       ... checks and work ...
//       return frame.finish(code);
//   }
#include <cstdint>

#include "hx/passthru/api/bridge_app.h"
#include "hx/passthru/call_log.h"
#include "hx/passthru/debug_log.h"
#include "hx/passthru/j2534.h"
#include "hx/platform/printf_format.h"

// C linkage and default visibility for an exported function (everything else stays hidden).
#define HX_EXPORT extern "C" __attribute__((visibility("default")))

namespace hx::passthru {

// Source name of the entry points in the debug log.
inline constexpr const char* kEntrySource = "J2534Main.cpp";

// The application object of the loaded library (it exists from load to unload).
CJ2534BridgeApp& theApp();

// The entry points' lines in the library's debug log.
struct EntryLogSink {
    void operator()(const char* function, uint32_t severity, const char* format, ...) const
        HX_PRINTF_FORMAT(4, 5);
};

class EntryFrame {
public:
    // Logs "Start" and tries the call lock with a zero wait.
    explicit EntryFrame(const char* function);
    // True when another call holds the lock.
    bool busy() const { return !lock_.owns(); }
    // The answer to a concurrent call: logged, text stored, ERR_CONCURRENT_API_CALL.
    uint32_t concurrentCall();
    // Ends the call: stores the code's text unless it is 7 (the failing layer stored its own),
    // logs "returned 0x%02X" and hands the code back.
    uint32_t finish(uint32_t code);
    // Only logs "returned 0x%02X" (the last-error text is left as it is).
    uint32_t logReturned(uint32_t code) const { return call_.returned(code); }
    const char* function() const { return call_.function(); }

private:
    CallLog<EntryLogSink> call_; // first: "Start" is logged before the lock is tried
    CallLockGuard lock_;
};

} // namespace hx::passthru
