#pragma once
// What the CAN and CAN FD end-to-end tests share: messages that own their bytes, a channel on the
// simulated bus with the calls the tests make, and the engine journal's view of module requests.
//
// kEchoScenario puts the echo ECU on the bus of J1962 pins 6/14 at 500 kbit/s: a frame on 0x7E0 or
// 0x7DF with 1..8 payload bytes is answered on 0x7E8 with byte 0 plus 0x40.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine_journal.h"
#include "stack.h"

namespace hx::e2e {

// The usual frame of a test: in the parent, runs the test again in a child process (role "main")
// and returns true; in that child, returns false and the test goes on.
bool ranInChild(Stack& stack);

// Channel configuration parameters.
inline constexpr uint32_t kDataRateParameter = 0x01;
inline constexpr uint32_t kLoopbackParameter = 0x31;

inline constexpr uint32_t kEcuRequest = 0x7E0;
inline constexpr uint32_t kEcuFunctional = 0x7DF;
inline constexpr uint32_t kEcuResponse = 0x7E8;
inline constexpr const char* kEchoScenario = "[device]\ntype = usb\nport = USB0\necu = 6/14 echo\n";

using Bytes = std::vector<uint8_t>;

// A pass-thru message with its own data buffer.
class Message {
public:
    // Identifier (4 bytes, big-endian) and payload.
    static Message can(uint32_t id, const Bytes& payload, uint32_t txFlags = 0, uint32_t protocol = CAN);
    // Exactly these data bytes.
    static Message raw(const Bytes& data, uint32_t txFlags = 0, uint32_t protocol = CAN);

    Message(const Message& other);
    Message& operator=(const Message&) = delete;

    PASSTHRU_MSG* get() { return &msg_; }
    PASSTHRU_MSG& operator*() { return msg_; }
    PASSTHRU_MSG* operator->() { return &msg_; }

private:
    Message() = default;
    Bytes bytes_;
    PASSTHRU_MSG msg_{};
};

// A message as ReadMsgs delivered it.
struct Received {
    uint32_t protocol = 0;
    uint32_t rxStatus = 0;
    uint32_t timestamp = 0;
    uint32_t dataSize = 0;
    uint32_t id = 0;
    Bytes payload;

    bool echo() const { return (rxStatus & TX_MSG_TYPE) != 0; }
};
std::string describe(const Received& r);
std::string describe(const std::vector<Received>& list);

// A device opened by scan and a channel connected on it. Calls return the status code; the
// helpers that cannot fail the test on their own record a failure with the library's text.
class CanChannel {
public:
    explicit CanChannel(PassThru& pt) : pt_(pt) {}

    // Scans and opens the first device (once per PassThru).
    uint32_t open();
    // Uses a device another channel opened.
    void useDevice(uint32_t device) { device_ = device; }
    // CAN (or FD_CAN_PS when dataRate is given: its data-phase rate follows the two pins).
    uint32_t connect(uint32_t protocol = CAN, uint32_t pinA = 6, uint32_t pinB = 14, uint32_t rate = 500000,
                     uint32_t flags = 0, std::optional<uint32_t> dataRate = std::nullopt);
    uint32_t send(Message message);
    uint32_t filter(uint32_t type, Message mask, Message pattern, uint32_t* id = nullptr);
    // Pass filters for every 11-bit and every 29-bit frame.
    uint32_t passAll();
    uint32_t setConfig(uint32_t parameter, uint32_t value);
    uint32_t getConfig(uint32_t parameter, uint32_t& value);
    // Reads until `count` messages came or `bound` passed (the read's own time-out); every
    // message read, and the codes the reads returned.
    std::vector<Received> read(size_t count, std::chrono::milliseconds bound,
                               std::vector<uint32_t>* codes = nullptr);
    // One read of at most `count` messages with this time-out.
    uint32_t readOnce(std::vector<Received>& out, uint32_t count, uint32_t timeoutMs);

    uint32_t device() const { return device_; }
    uint32_t channel() const { return channel_; }
    uint32_t protocol() const { return protocol_; }
    PassThru& api() { return pt_; }

private:
    PassThru& pt_;
    uint32_t device_ = 0;
    uint32_t channel_ = 0;
    uint32_t protocol_ = CAN;
};

// One SET_CONFIG or GET_CONFIG pair on a channel.
uint32_t setConfigPair(PassThru& pt, uint32_t channel, uint32_t parameter, uint32_t value);
uint32_t getConfigPair(PassThru& pt, uint32_t channel, uint32_t parameter, uint32_t& value);

// The requests the library sent to device modules (not the system manager) from journal index
// `from` on.
std::vector<hx::test::JournalEntry> moduleRequests(const hx::test::EngineJournal& journal, size_t from);
// The first request to a device module with this command code from index `from` on.
std::optional<hx::test::JournalEntry> firstModuleRequest(const hx::test::EngineJournal& journal, size_t from,
                                                         uint8_t code);
// Every request the library sent on the VNI link from index `from` on.
std::vector<hx::test::JournalEntry> vniRequests(const hx::test::EngineJournal& journal, size_t from);
// Makes a request of the system manager and waits (bounded) until the engine's reply is in the
// journal: everything the library sent before it is in the journal then too. The index of the
// marker's request, or nullopt when it did not come.
std::optional<size_t> journalMark(PassThru& pt, uint32_t device, const hx::test::EngineJournal& journal);

// Waits (bounded) until the engine has sent `count` frame notifications (received frames and
// transmit echoes) on VNI links from journal index `from` on, then makes one system-manager
// request: its reply comes after them on the link, so when it returns the library has handed each
// of them to its channel. False when they did not come.
bool settle(PassThru& pt, uint32_t device, const hx::test::EngineJournal& journal, size_t from, size_t count);
// The frame notifications the engine sent from index `from` on.
std::vector<hx::test::JournalEntry> frameNotifications(const hx::test::EngineJournal& journal, size_t from);

std::string hex(const Bytes& bytes);
// a followed by b.
Bytes join(const Bytes& a, const Bytes& b);

} // namespace hx::e2e
