#pragma once
// A simulated ECU on the K-line.
//
// Initialisation: the five-baud address (0x33 for OBD-II) is answered with 55 KB1 KB2; the tester
// then sends KB2 inverted and the ECU answers with its address inverted, after which the session
// is open. Any other byte there ends the attempt (no answer: the init fails). ISO 9141-2 key bytes
// are 08 08, ISO 14230-4 E9 8F. The ISO 14230 ECU also takes the fast initialisation: a wake-up
// pattern followed by StartCommunication (81), answered by 83 F1 10 C1 E9 8F. A wake-up pattern
// or a five-baud address for someone else ends its session.
//
// Requests: ISO 9141-2 68 6A F1 <data> <sum>, answered 48 6B 10 <data> <sum>; ISO 14230-4
// C<len> 33 F1 <data> <sum> (or physically 8<len> 10 F1), answered 8<len> F1 10 <data> <sum>.
// A message with a wrong sum is not answered, nor is anything before the session is open. The
// OBD-II content is the diagnostic services', framed for these buses.
//
// The UART echo byte peer uses the same initialisation (address 0x01, key bytes 01 8A), then
// answers every message with its bytes inverted.
#include <optional>

#include "byte_ecu.h"
#include "hx/platform/mutex.h"
#include "uds_server.h"

namespace hx::engine {

class KLineEcu final : public ByteNode {
public:
    KLineEcu(ByteBus& bus, const ByteEcuSetup& setup);
    ~KLineEcu() override;
    KLineEcu(const KLineEcu&) = delete;
    KLineEcu& operator=(const KLineEcu&) = delete;

    void onMessage(const ByteMessage& m) override;

private:
    enum class State {
        Closed,       // answers nothing but an initialisation
        KeyBytesSent, // waits for KB2 inverted
        WokenUp,      // waits for StartCommunication
        Open,
    };

    // What to send at once and what as the answer to a request.
    struct Reaction {
        std::vector<wire::Bytes> now;
        std::vector<wire::Bytes> answers;
    };
    Reaction react(const ByteMessage& m) HX_REQUIRES(mutex_);
    Reaction request(const ByteMessage& m) HX_REQUIRES(mutex_);
    // The data of a request to this ECU (header and sum checked); none when it is not one.
    std::optional<wire::Bytes> requestData(wire::ByteView message) const;
    wire::Bytes frame(wire::ByteView data) const;

    ByteBus& bus_;
    const ByteEcuSetup setup_;
    const uint8_t kb1_;
    const uint8_t kb2_;
    platform::Mutex mutex_;
    uds::Server server_ HX_GUARDED_BY(mutex_);
    State state_ HX_GUARDED_BY(mutex_) = State::Closed;
    BusClock::time_point lastRequest_ HX_GUARDED_BY(mutex_){};
    ByteAnswers handshake_; // initialisation answers go at once
    ByteAnswers answers_;   // request answers go response_delay_ms later
};

} // namespace hx::engine
