#include "hx/passthru/api/data_logging_events.h"

#include <vector>

#include "hx/passthru/api/settings.h"

namespace hx::passthru {

std::string dataLoggingEventName(size_t index) {
    static constexpr const char* kNames[kDataLoggingEventCount] = {
        "DataLoggingCloseEvent",           "DataLoggingStopEvent",
        "DataLoggingPauseEvent",           "DataLoggingStartEvent",
        "DataLoggingStandAloneCloseEvent", "DataLoggingStandAloneStopEvent",
        "DataLoggingStandAlonePauseEvent", "DataLoggingStandAloneStartEvent",
    };
    return std::string(kNames[index]) + kDeviceName;
}

DataLoggingEvents::DataLoggingEvents() {
    for (size_t i = 0; i < kDataLoggingEventCount; ++i)
        events_[i] = hx::platform::createNamedEvent(dataLoggingEventName(i));
}

size_t DataLoggingEvents::createdCount() const {
    size_t count = 0;
    for (const auto& e : events_)
        count += e ? 1 : 0;
    return count;
}

std::optional<size_t> DataLoggingEvents::wait(hx::platform::Event& localStop,
                                              std::optional<hx::platform::Millis> timeout) {
    // Missing events are skipped; the indices handed back are those of the full table.
    std::vector<hx::platform::NamedEvent*> present;
    std::vector<size_t> indexOf;
    for (size_t i = 0; i < kDataLoggingEventCount; ++i) {
        if (events_[i]) {
            present.push_back(events_[i].get());
            indexOf.push_back(i);
        }
    }
    const auto hit = hx::platform::waitForNamedOrLocal(present, localStop, timeout);
    if (!hit)
        return std::nullopt;
    return *hit == present.size() ? kDataLoggingEventCount : indexOf[*hit];
}

} // namespace hx::passthru
