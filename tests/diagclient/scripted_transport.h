#pragma once
// A transport for the UDS client's tests: plays scripted events, each a given time after the one
// before, and waits as a real transport would when none is due.
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

#include "uds_client.h"

namespace hx::diag {

using std::chrono::milliseconds;
using Kind = TransportEvent::Kind;

class ScriptedTransport : public UdsTransport {
public:
    struct Step {
        milliseconds after;
        TransportEvent event;
    };
    explicit ScriptedTransport(std::vector<Step> script, bool accept = true)
        : script_(script.begin(), script.end()), accept_(accept) {}

    bool send(uint32_t to, std::span<const uint8_t> request) override {
        sentTo.push_back(to);
        sent.emplace_back(request.begin(), request.end());
        return accept_;
    }
    std::optional<TransportEvent> next(milliseconds wait) override {
        if (script_.empty() || script_.front().after > wait) {
            std::this_thread::sleep_for(wait);
            if (!script_.empty())
                script_.front().after -= wait;
            return std::nullopt;
        }
        std::this_thread::sleep_for(script_.front().after);
        TransportEvent event = std::move(script_.front().event);
        script_.pop_front();
        return event;
    }

    std::vector<uint32_t> sentTo;
    std::vector<std::vector<uint8_t>> sent;

private:
    std::deque<Step> script_;
    bool accept_;
};

inline TransportEvent sentEvent() {
    return {Kind::Sent, 0, {}};
}
inline TransportEvent message(uint32_t from, std::vector<uint8_t> data) {
    return {Kind::Message, from, std::move(data)};
}

} // namespace hx::diag
