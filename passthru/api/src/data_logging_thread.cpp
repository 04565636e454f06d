#include "hx/passthru/api/data_logging_thread.h"

#include "hx/passthru/api/bridge_app.h"
#include "hx/passthru/api/data_logging_events.h"
#include "hx/passthru/api/tracekeeper.h"
#include "hx/passthru/api/unload_rules.h"
#include "hx/passthru/data_log.h"
#include "hx/passthru/debug_log.h"
#include "hx/passthru/device/device_base.h"
#include "hx/passthru/last_error.h"

namespace hx::passthru {

namespace {
constexpr const char* kSource = "J2534Main.cpp";
constexpr const char* kFunction = "DataLoggingThread()";
// Level mask of the data log: every record kind; bit 31 selects append.
constexpr uint32_t kDataLogMask = 7;
} // namespace

DataLoggingThread::~DataLoggingThread() {
    stop();
}

bool DataLoggingThread::start(DataLoggingEvents& events, CDeviceBase* device, bool insideRecorder) {
    if (thread_.joinable())
        return false;
    const size_t group = insideRecorder ? kStandAloneGroup : 0;
    state_ = group + kLogStop;
    stop_.reset();
    finished_.reset();
    try {
        thread_ = std::thread([this, &events, device, group] { run(events, device, group); });
    } catch (const std::system_error&) {
        debugLog().write(kSource, kFunction, kSeverityError, "event thread not started");
        return false;
    }
    return true;
}

bool DataLoggingThread::stop(std::optional<hx::platform::Millis> bound) {
    if (!thread_.joinable())
        return true;
    stop_.set();
    if (bound)
        return finishThreadAtUnload(thread_, finished_, *bound);
    thread_.join();
    return true;
}

void DataLoggingThread::run(DataLoggingEvents& events, CDeviceBase* device, size_t group) {
    BackgroundThreadScope background;
    for (;;) {
        const auto hit = events.wait(stop_, std::nullopt);
        if (!hit)
            continue;
        if (*hit == kDataLoggingEventCount)
            break; // the library's own stop request
        const size_t index = *hit;
        if (index == state_.load())
            continue;
        const bool ours = index >= group && index < group + kStandAloneGroup;
        if (ours && index - group == kLogClose) {
            state_ = index;
            break;
        }
        if (ours)
            handle(index - group, index, group, device);
        state_ = index;
    }
    // Last step: after this the thread touches nothing of the library.
    finished_.set();
}

void DataLoggingThread::handle(size_t action, size_t index, size_t group, CDeviceBase* device) {
    debugLog().write(kSource, kFunction, kSeverityComment, "event %zu (state %zu)", index, state_.load());
    if (action == kLogStart) {
        const size_t previous = state_.load();
        const bool fromStop = previous == group + kLogStop;
        const bool fromPause = previous == group + kLogPause;
        if (!fromStop && !fromPause)
            return;
        const DataLogSettings settings = readDataLogSettings();
        uint32_t mask = kDataLogMask;
        if (fromPause || settings.append)
            mask |= kLogAppendBit;
        const CJ2534BridgeApp* app = CJ2534BridgeApp::current();
        const std::filesystem::path library = app ? app->settings().functionLibrary : std::string();
        if (!dataLog().open(settings.fileName, mask, library, settings.maxKB))
            debugLog().write(kSource, kFunction, kSeverityError, "data log %s not opened",
                             settings.fileName.string().c_str());
        device->vSetDataLogging(true);
        return;
    }
    // Stop or pause.
    device->vSetDataLogging(false);
    dataLog().close();
}

} // namespace hx::passthru
