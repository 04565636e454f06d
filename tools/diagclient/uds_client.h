#pragma once
// One UDS request and its answer(s) over a transport, with the application-layer timing: the
// request must be reported sent, the answer must begin within P2, and each "response pending"
// (7F <service> 78) extends the wait to P2*. A segmented answer that has begun may take its time
// to arrive (the transport's own time-outs end a stalled one).
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "uds_transport.h"

namespace hx::diag {

struct UdsTiming {
    std::chrono::milliseconds sent{5000};       // request queued -> reported sent
    std::chrono::milliseconds p2{1000};         // sent -> the answer begins
    std::chrono::milliseconds p2Star{5000};     // after each response pending
    std::chrono::milliseconds reassembly{5000}; // first frame -> the whole answer
};

struct UdsReply {
    uint32_t from = 0;
    std::vector<uint8_t> data;
};

struct UdsOutcome {
    enum class Status {
        Answered,    // replies holds the final answer(s)
        NotSent,     // the transport refused the request
        SendTimeout, // never reported sent
        NoAnswer,    // nothing within P2 (or P2* after a pending)
        Failed,      // the transport failed
    };
    Status status = Status::NoAnswer;
    std::vector<UdsReply> replies;
    unsigned pending = 0; // response-pending answers seen

    bool answered() const { return status == Status::Answered && !replies.empty(); }
    // The first final answer is positive.
    bool positive() const { return answered() && !replies[0].data.empty() && replies[0].data[0] != 0x7F; }
    // The NRC of a negative first answer; 0 otherwise.
    uint8_t negativeCode() const;
};

// Exit code of a diagnostic command whose ECU did not answer in time or refused a needed step.
constexpr int kEcuFailed = 4;

// "no answer within 1000 ms" and the like, for messages.
std::string outcomeText(const UdsOutcome& outcome, const UdsTiming& timing);
// Prints "hx-diag: <what>: <why>" for an outcome that is not a positive answer; returns kEcuFailed.
int reportFailure(const char* what, const UdsOutcome& outcome, const UdsTiming& timing);

class UdsClient {
public:
    UdsClient(UdsTransport& transport, UdsTiming timing) : transport_(transport), timing_(timing) {}

    // Physical request: the first final answer.
    UdsOutcome request(uint32_t to, std::span<const uint8_t> request) { return run(to, request, false); }
    // Functional request: every final answer that began within P2 (or P2* of a pending one).
    UdsOutcome requestAll(uint32_t to, std::span<const uint8_t> request) { return run(to, request, true); }

    // Takes the P2* a positive 0x10 answer reports (50 <session> <P2 ms:2> <P2* 10 ms:2>) when it
    // is longer than the one in use.
    void adoptSessionTiming(std::span<const uint8_t> answer);
    const UdsTiming& timing() const { return timing_; }

private:
    UdsOutcome run(uint32_t to, std::span<const uint8_t> request, bool all);

    UdsTransport& transport_;
    UdsTiming timing_;
};

} // namespace hx::diag
