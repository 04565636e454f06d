#pragma once
// The faults of one device (or of the engine's discovery), with how often each may still fire.
#include <mutex>
#include <optional>
#include <vector>

#include "hx/platform/mutex.h"

#include "hx/engine/scenario.h"
#include "hx/wire/bytes.h"

namespace hx::engine {

// Spoils a whole frame as a bad_checksum or truncate fault says (other faults leave it alone).
void spoil(wire::Bytes& frame, const std::optional<FaultRule>& fault);
// The journal's note for a frame spoiled so: "bad_checksum", "truncated" or empty.
std::string_view spoilNote(const std::optional<FaultRule>& fault);

class FaultPlan {
public:
    explicit FaultPlan(std::vector<FaultRule> rules);

    // The first rule for this request that may still fire (its count is used up by one).
    // controlCode is set for system-manager requests.
    std::optional<FaultRule> forRequest(uint8_t command, std::optional<uint8_t> controlCode);
    std::optional<FaultRule> forRouter(RouterStage stage);
    // The timed rules; each call uses up one firing of each rule it returns.
    std::vector<FaultRule> timed();

private:
    template <typename Match> std::optional<FaultRule> take(Match match);
    struct Entry {
        FaultRule rule;
        std::optional<uint32_t> left;
    };
    platform::Mutex mutex_;
    std::vector<Entry> entries_ HX_GUARDED_BY(mutex_);
};

} // namespace hx::engine
