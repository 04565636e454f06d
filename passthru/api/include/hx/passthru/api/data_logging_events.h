#pragma once
// The eight named events through which the outside recording program asks for the data log.
// Indices 0-3 are the group used outside that program, 4-7 the stand-alone group used inside it;
// each group is close, stop, pause, start in this order.
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "hx/platform/named.h"

namespace hx::passthru {

inline constexpr size_t kDataLoggingEventCount = 8;
enum DataLoggingEvent : size_t { kLogClose = 0, kLogStop = 1, kLogPause = 2, kLogStart = 3 };
// Offset of the stand-alone group.
inline constexpr size_t kStandAloneGroup = 4;

// "DataLoggingCloseEventKTA-Zelmo" ... in index order.
std::string dataLoggingEventName(size_t index);

class DataLoggingEvents {
public:
    // Creates (or opens) all eight; an event that cannot be created stays missing.
    DataLoggingEvents();
    size_t createdCount() const;
    hx::platform::NamedEvent* event(size_t index) const { return events_[index].get(); }
    // Waits for any of the eight or for localStop; the index handled, 8 for localStop, nullopt on
    // timeout.
    std::optional<size_t> wait(hx::platform::Event& localStop, std::optional<hx::platform::Millis> timeout);

private:
    std::array<std::unique_ptr<hx::platform::NamedEvent>, kDataLoggingEventCount> events_;
};

} // namespace hx::passthru
