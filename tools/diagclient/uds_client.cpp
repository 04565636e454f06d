/*
 * Sends a UDS request through the transport and collects answers under a moving deadline. The
 * deadline starts at timing.sent while waiting for the send, switches to p2 at the first event,
 * and is extended by reassembly on a first frame and by p2Star on each response-pending reply.
 * adoptSessionTiming can raise p2Star from a session-control answer. The free functions turn an
 * outcome into text and a report on stderr.
 */
#include "uds_client.h"

#include <algorithm>
#include <cstdio>

#include "uds_text.h"

namespace hx::diag {

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint8_t kNegative = 0x7F;
constexpr uint8_t kResponsePending = 0x78;

milliseconds left(Clock::time_point until) {
    return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(until - Clock::now()));
}

// An answer to `service`: its positive response or a negative one naming it.
bool answers(const std::vector<uint8_t>& data, uint8_t service) {
    if (data.empty())
        return false;
    if (data[0] == kNegative)
        return data.size() >= 3 && data[1] == service;
    // For example, service 0x22 is answered positively by 0x62 and negatively by 7F 22 followed by
    // the code; the cast wraps the sum into a byte.
    return data[0] == static_cast<uint8_t>(service + 0x40);
}

bool isPending(const std::vector<uint8_t>& data) {
    // Matches a negative reply whose code is response-pending: 7F, the service, then 0x78.
    return data.size() >= 3 && data[0] == kNegative && data[2] == kResponsePending;
}
} // namespace

uint8_t UdsOutcome::negativeCode() const {
    // Returns 0 when there is no reply, when the first reply is positive, or when it is too short;
    // only the first reply is looked at.
    if (!answered() || replies[0].data.size() < 3 || replies[0].data[0] != kNegative)
        return 0;
    return replies[0].data[2];
}

std::string outcomeText(const UdsOutcome& outcome, const UdsTiming& timing) {
    switch (outcome.status) {
    case UdsOutcome::Status::Answered:
        return "answered";
    case UdsOutcome::Status::NotSent:
        return "the request was refused";
    case UdsOutcome::Status::SendTimeout:
        return "the request was not reported sent within " + std::to_string(timing.sent.count()) + " ms";
    case UdsOutcome::Status::NoAnswer:
        // The message names p2Star once a response-pending reply was seen, because that value set
        // the last deadline.
        return outcome.pending > 0 ? "no answer within " + std::to_string(timing.p2Star.count()) +
                                         " ms after response pending"
                                   : "no answer within " + std::to_string(timing.p2.count()) + " ms";
    case UdsOutcome::Status::Failed:
        return "the transport failed";
    }
    return "";
}

int reportFailure(const char* what, const UdsOutcome& outcome, const UdsTiming& timing) {
    // An answered outcome with no negative code is a reply the caller did not expect, so it is
    // shown in hex.
    if (outcome.answered()) {
        const auto& answer = outcome.replies[0].data;
        if (const uint8_t nrc = outcome.negativeCode())
            std::fprintf(stderr, "hx-diag: %s: negative response 0x%02X %s\n", what, nrc,
                         negativeResponseName(nrc).c_str());
        else
            std::fprintf(stderr, "hx-diag: %s: unexpected answer %s\n", what, hexText(answer).c_str());
    } else {
        std::fprintf(stderr, "hx-diag: %s: %s\n", what, outcomeText(outcome, timing).c_str());
    }
    return kEcuFailed;
}

void UdsClient::adoptSessionTiming(std::span<const uint8_t> answer) {
    // Only a positive session-control answer (0x50) of at least six bytes is used. Bytes 4 and 5
    // count in units of 10 ms, so 01 F4 gives 500 * 10 = 5000 ms, and p2Star is only ever raised,
    // never lowered.
    if (answer.size() < 6 || answer[0] != 0x50)
        return;
    const milliseconds reported((answer[4] << 8 | answer[5]) * 10);
    timing_.p2Star = std::max(timing_.p2Star, reported);
}

UdsOutcome UdsClient::run(uint32_t to, std::span<const uint8_t> request, bool all) {
    UdsOutcome outcome;
    // An empty request has no service byte to match answers against, so it is treated like a
    // refused send.
    if (request.empty() || !transport_.send(to, request)) {
        outcome.status = UdsOutcome::Status::NotSent;
        return outcome;
    }
    const uint8_t service = request[0];
    bool sent = false;
    auto deadline = Clock::now() + timing_.sent;
    for (;;) {
        auto event = transport_.next(left(deadline));
        if (!event) {
            // When the wait ends before the deadline without an event, the loop simply waits
            // again.
            if (Clock::now() < deadline)
                continue; // a wait that ended early; the deadline decides
            // At the deadline: nothing seen gives SendTimeout; something seen but no reply kept
            // gives NoAnswer; replies collected with `all` set give Answered.
            outcome.status = !sent                     ? UdsOutcome::Status::SendTimeout
                             : outcome.replies.empty() ? UdsOutcome::Status::NoAnswer
                                                       : UdsOutcome::Status::Answered;
            return outcome;
        }
        if (event->kind == TransportEvent::Kind::Failed) {
            outcome.status = UdsOutcome::Status::Failed;
            return outcome;
        }
        // The first event of any kind replaces the send bound with p2, measured from now.
        if (!sent) {
            // Any answer also shows that the request went out.
            sent = true;
            deadline = Clock::now() + timing_.p2;
        }
        switch (event->kind) {
        case TransportEvent::Kind::Sent:
            break;
        case TransportEvent::Kind::FirstFrame:
            // std::max means a first frame only lengthens the deadline, never shortens it.
            deadline = std::max(deadline, Clock::now() + timing_.reassembly);
            break;
        case TransportEvent::Kind::Message:
            if (!answers(event->data, service))
                break; // a late answer to an earlier request, or another ECU's chatter
            if (isPending(event->data)) {
                ++outcome.pending;
                // A pending reply is counted but not kept, and each one pushes the deadline to at
                // least p2Star from now.
                deadline = std::max(deadline, Clock::now() + timing_.p2Star);
                break;
            }
            // With `all` set, replies keep being collected until the deadline; they do not extend
            // it.
            outcome.replies.push_back({event->from, std::move(event->data)});
            if (!all) {
                outcome.status = UdsOutcome::Status::Answered;
                return outcome;
            }
            break;
        case TransportEvent::Kind::Failed:
            break;
        }
    }
}

} // namespace hx::diag
