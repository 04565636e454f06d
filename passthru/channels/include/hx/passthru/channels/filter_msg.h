#pragma once
// The message filters of one channel. Each filter also runs on the device (which then forwards
// only wanted frames); the channel asks the set again for every received frame. The filter ID the
// application gets is the device's.
//
// Two locks: the operation lock serialises start and stop, the table lock guards the slots. The
// device reader thread takes only the table lock (matching), and no device request is made while
// the table lock is held: a request decides under it, calls the device outside, commits under it.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "hx/passthru/channels/channel_sets.h"
#include "hx/passthru/channels/msg_match.h"
#include "hx/passthru/timed_lock.h"
#include "hx/platform/printf_format.h"

namespace hx::passthru {

inline constexpr uint32_t kMaxFilters = 65;
inline constexpr uint32_t kNoDeviceFilter = 0xFFFFFFFF;

class CFilterMsg : public IFilterSet {
public:
    explicit CFilterMsg(const ChannelSetContext& context,
                        std::chrono::milliseconds lockWait = std::chrono::milliseconds(5000));
    ~CFilterMsg() override;

    uint32_t startFilter(uint32_t type, const PASSTHRU_MSG* mask, const PASSTHRU_MSG* pattern,
                         const PASSTHRU_MSG* flowControl, uint32_t* filterId) override;
    uint32_t stopFilter(uint32_t filterId) override;
    void stopAll() override;
    bool isMsgRequired(const PASSTHRU_MSG& msg, bool usePass, bool useBlock, bool useFlowControl) override;

private:
    struct Slot {
        uint32_t type = 0; // 0 free, else PASS_FILTER, BLOCK_FILTER or FLOW_CONTROL_FILTER
        StoredMsg mask;
        StoredMsg pattern;
        StoredMsg flowControl;
        uint32_t deviceId = kNoDeviceFilter;
    };

    uint32_t checkMessages(uint32_t type, const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern,
                           const PASSTHRU_MSG* flowControl) const;
    uint32_t usedSlots() const HX_REQUIRES(tableLock_);
    bool isUniqueFlowControl(const PASSTHRU_MSG& pattern, const PASSTHRU_MSG& flowControl) const
        HX_REQUIRES(tableLock_);
    std::optional<size_t> slotOf(uint32_t deviceId) const HX_REQUIRES(tableLock_);
    uint32_t lockFailed(const char* function);
    void log(const char* function, uint32_t severity, const char* format, ...) HX_PRINTF_FORMAT(4, 5);

    const ChannelSetContext context_;
    const std::chrono::milliseconds lockWait_;
    TimedLock operationLock_; // serialises start and stop; never taken by the reader thread
    mutable TimedLock tableLock_;
    std::array<Slot, kMaxFilters> slots_ HX_GUARDED_BY(tableLock_);
};

} // namespace hx::passthru
