#pragma once
// The diagnostic services of one simulated ECU, without bus or threads: a request's bytes in, the
// answers out, each with the time after the request at which it goes on the wire. UDS (ISO 14229):
// sessions, ECU reset, tester present, data identifiers, trouble codes, security access and the
// download of an image; OBD-II (ISO 15031) services 01, 03, 04 and 09. The caller serialises calls.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "hx/engine/scenario.h"
#include "hx/wire/bytes.h"
#include "uds_download.h"

namespace hx::engine::uds {

using Clock = std::chrono::steady_clock;

namespace sid {
inline constexpr uint8_t kSessionControl = 0x10;
inline constexpr uint8_t kEcuReset = 0x11;
inline constexpr uint8_t kClearDtc = 0x14;
inline constexpr uint8_t kReadDtc = 0x19;
inline constexpr uint8_t kReadDid = 0x22;
inline constexpr uint8_t kSecurityAccess = 0x27;
inline constexpr uint8_t kRequestDownload = 0x34;
inline constexpr uint8_t kTransferData = 0x36;
inline constexpr uint8_t kTransferExit = 0x37;
inline constexpr uint8_t kTesterPresent = 0x3E;
inline constexpr uint8_t kNegative = 0x7F;
} // namespace sid

namespace nrc {
inline constexpr uint8_t kServiceNotSupported = 0x11;
inline constexpr uint8_t kSubFunctionNotSupported = 0x12;
inline constexpr uint8_t kIncorrectLength = 0x13;
inline constexpr uint8_t kResponseTooLong = 0x14;
inline constexpr uint8_t kConditionsNotCorrect = 0x22;
inline constexpr uint8_t kRequestSequenceError = 0x24;
inline constexpr uint8_t kRequestOutOfRange = 0x31;
inline constexpr uint8_t kSecurityAccessDenied = 0x33;
inline constexpr uint8_t kInvalidKey = 0x35;
inline constexpr uint8_t kExceededAttempts = 0x36;
inline constexpr uint8_t kDelayNotExpired = 0x37;
inline constexpr uint8_t kUploadDownloadNotAccepted = 0x70;
inline constexpr uint8_t kTransferSuspended = 0x71;
inline constexpr uint8_t kGeneralProgrammingFailure = 0x72;
inline constexpr uint8_t kWrongBlockSequenceCounter = 0x73;
inline constexpr uint8_t kResponsePending = 0x78;
inline constexpr uint8_t kSubFunctionNotInSession = 0x7E;
inline constexpr uint8_t kServiceNotInSession = 0x7F;
} // namespace nrc

enum class Session : uint8_t { Default = 1, Programming = 2, Extended = 3 };

// The seed/key rule: (seed XOR mask) rotated left by 7 bits.
uint32_t securityKey(uint32_t seed, uint32_t mask);

struct Request {
    wire::ByteView bytes;
    bool functional = false;
    size_t maxMessage = 4095; // the longest message the transport carries to this ECU
    Clock::time_point now = Clock::now();
};

struct Answer {
    wire::Bytes bytes;
    std::chrono::milliseconds delay{0}; // after the request
    bool operator==(const Answer&) const = default;
};

class Server {
public:
    static constexpr std::chrono::milliseconds kS3{5000}; // a non-default session lapses after this

    explicit Server(const EcuSetup& setup);

    std::vector<Answer> handle(const Request& request);

    // An OBD-II request as ISO 9141-2, ISO 14230-4 and SAE J1850 carry it (functional, one PID per
    // service 01 request), answered in the messages SAE J1979 frames the answer into there: at
    // most 7 bytes each, VIN and trouble codes spread over several. Empty: no answer (not an OBD-II
    // service, a malformed request, nothing supported).
    std::vector<wire::Bytes> obdOnByteBus(wire::ByteView request);

    Session session() const { return session_; }
    bool unlocked() const { return unlocked_; }

private:
    // What one service made of a request: a positive answer, a negative response code, or nothing.
    struct Outcome {
        std::optional<wire::Bytes> positive;
        uint8_t nrc = 0;
        std::chrono::milliseconds work{0};
    };
    static Outcome ok(wire::Bytes bytes) { return {std::move(bytes), 0, {}}; }
    static Outcome no(uint8_t code) { return {std::nullopt, code, {}}; }

    Outcome dispatch(const Request& r);
    Outcome sessionControl(wire::ByteView b);
    Outcome ecuReset(wire::ByteView b);
    Outcome testerPresent(wire::ByteView b);
    Outcome readDids(wire::ByteView b, size_t maxMessage);
    Outcome readDtcs(wire::ByteView b);
    Outcome clearDtcs(wire::ByteView b);
    Outcome securityAccess(wire::ByteView b, Clock::time_point now);
    Outcome requestDownload(wire::ByteView b, size_t maxMessage);
    Outcome transferData(wire::ByteView b, size_t maxMessage);
    Outcome transferExit(wire::ByteView b);
    Outcome obd(wire::ByteView b);
    Outcome obdCurrentData(wire::ByteView b);
    Outcome obdVehicleInfo(wire::ByteView b);

    void enterSession(Session s);
    void clearCodes();
    std::optional<wire::Bytes> did(uint16_t id) const;
    std::vector<Answer> timed(wire::Bytes final, std::chrono::milliseconds delay, uint8_t service) const;

    const EcuSetup setup_;
    std::vector<DtcSetup> dtcs_;
    Session session_ = Session::Default;
    std::optional<Clock::time_point> lastRequest_;
    bool unlocked_ = false;
    std::optional<uint32_t> seedOut_;
    unsigned wrongKeys_ = 0;
    std::optional<Clock::time_point> lockedUntil_;
    uint32_t seedState_;
    Download download_;
};

} // namespace hx::engine::uds
