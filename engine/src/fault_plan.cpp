#include "fault_plan.h"

#include <algorithm>

namespace hx::engine {

void spoil(wire::Bytes& frame, const std::optional<FaultRule>& fault) {
    if (!fault || frame.empty()) {
        return;
    }
    if (fault->action == FaultAction::BadChecksum) {
        frame.back() = static_cast<uint8_t>(frame.back() + 1);
    } else if (fault->action == FaultAction::Truncate) {
        frame.resize(std::max<size_t>(1, frame.size() / 2));
    }
}

std::string_view spoilNote(const std::optional<FaultRule>& fault) {
    if (fault && fault->action == FaultAction::BadChecksum) {
        return "bad_checksum";
    }
    if (fault && fault->action == FaultAction::Truncate) {
        return "truncated";
    }
    return {};
}

FaultPlan::FaultPlan(std::vector<FaultRule> rules) {
    for (auto& r : rules) {
        entries_.push_back({r, r.times});
    }
}

template <typename Match> std::optional<FaultRule> FaultPlan::take(Match match) {
    platform::MutexLock lock(mutex_);
    for (auto& e : entries_) {
        if ((!e.left || *e.left > 0) && match(e.rule)) {
            if (e.left) {
                --*e.left;
            }
            return e.rule;
        }
    }
    return std::nullopt;
}

std::optional<FaultRule> FaultPlan::forRequest(uint8_t command, std::optional<uint8_t> controlCode) {
    return take([&](const FaultRule& r) {
        return (r.trigger == FaultTrigger::Command && r.code == command) ||
               (r.trigger == FaultTrigger::Control && controlCode && r.code == *controlCode);
    });
}

std::optional<FaultRule> FaultPlan::forRouter(RouterStage stage) {
    return take([&](const FaultRule& r) { return r.trigger == FaultTrigger::Router && r.stage == stage; });
}

std::vector<FaultRule> FaultPlan::timed() {
    std::vector<FaultRule> out;
    platform::MutexLock lock(mutex_);
    for (auto& e : entries_) {
        if (e.rule.trigger == FaultTrigger::After && (!e.left || *e.left > 0)) {
            if (e.left) {
                --*e.left;
            }
            out.push_back(e.rule);
        }
    }
    return out;
}

} // namespace hx::engine
