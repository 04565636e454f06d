#pragma once
// What the ISO 15765 end-to-end tests share: the channel descriptor of a logical connect, an ISO
// 15765 logical channel with the calls the tests make, the records it delivers, and a reading of
// the raw frames a CAN channel on the same bus heard (the device's and the ECUs' transport frames).
//
// The default scenario's engine ECU answers UDS and OBD-II on 0x7E0 / 0x7DF with 0x7E8 and pads
// every classic frame it sends with 0xAA; the device pads with 0x00.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "can_bus.h"
#include "stack.h"

namespace hx::e2e {

inline constexpr uint32_t kIso15765Logical = 0x200;

// ISO 15765 channel parameters.
inline constexpr uint32_t kIsoBlockSize = 0x1E;
inline constexpr uint32_t kIsoStMin = 0x1F;
inline constexpr uint32_t kIsoBlockSizeTx = 0x22;
inline constexpr uint32_t kIsoStMinTx = 0x23;
inline constexpr uint32_t kIsoWaitFramesMax = 0x25;
inline constexpr uint32_t kIsoPadValue = 0x2B;
inline constexpr uint32_t kFdTxDataLength = 0x805D;

// The largest DataSize of a logical channel's message: 4 identifier bytes, an address byte, then
// the payload (4095 bytes on classic CAN, 4124 over CAN FD).
inline constexpr uint32_t kLargestIsoMessage = 4 + 4124;

// One side's address in a descriptor: the identifier and, with extended addressing, its byte.
struct IsoAddress {
    uint32_t id = 0;
    std::optional<uint8_t> extension;
};

// The pChannelDescriptor of PassThruLogicalConnect for ISO 15765: LocalTxFlags, RemoteTxFlags,
// LocalAddress (5 bytes), RemoteAddress (5 bytes), packed, as an application lays it out.
struct Descriptor {
    uint32_t localFlags = 0;
    uint32_t remoteFlags = 0;
    IsoAddress local;
    IsoAddress remote;

    // An 11-bit pair on normal addressing; the device pads what it sends unless told otherwise.
    static Descriptor normal(uint32_t local, uint32_t remote, bool padding = true);
    // The engine ECU's pair: the channel receives 0x7E8 and sends to 0x7E0.
    static Descriptor engineEcu(bool padding = true) { return normal(kEcuResponse, kEcuRequest, padding); }

    std::vector<uint8_t> bytes() const;
};

// A record as ReadMsgs delivered it on a logical channel: the header fields and all DataSize bytes.
struct IsoRecord {
    uint32_t protocol = 0;
    uint32_t msgHandle = 0;
    uint32_t rxStatus = 0;
    uint32_t timestamp = 0;
    uint32_t dataSize = 0;
    uint32_t extraDataIndex = 0;
    Bytes data;

    uint32_t id() const;
    // The bytes after the identifier (and the address byte when RxStatus says extended addressing).
    Bytes payload() const;
    bool indication() const { return (rxStatus & TX_INDICATION) != 0 && dataSize == 0; }
    bool echo() const { return (rxStatus & TX_MSG_TYPE) != 0; }
    bool startOfMessage() const { return (rxStatus & START_OF_MESSAGE) != 0; }
    // A message received from the other side (no indication, echo or first-frame report).
    bool received() const {
        return !indication() && !echo() && !startOfMessage() && (rxStatus & TX_INDICATION) == 0;
    }
};
std::string describe(const IsoRecord& r);
std::string describe(const std::vector<IsoRecord>& list);

// A message to send on a logical channel: identifier, the address byte with extended addressing,
// then the payload; ProtocolID 0x200.
Message isoMessage(IsoAddress to, const Bytes& payload, uint32_t txFlags = 0, uint32_t handle = 0);

class IsoChannel {
public:
    explicit IsoChannel(PassThru& pt) : pt_(pt) {}

    uint32_t connect(uint32_t physical, const Descriptor& descriptor, uint32_t flags = 0);
    uint32_t disconnect();
    // Queues the messages in one request.
    uint32_t queue(std::vector<Message> messages);
    uint32_t send(Message message) { return queue({std::move(message)}); }
    uint32_t setConfig(uint32_t parameter, uint32_t value);
    uint32_t getConfig(uint32_t parameter, uint32_t& value);

    uint32_t readOnce(std::vector<IsoRecord>& out, uint32_t count, uint32_t timeoutMs);
    // Reads until `count` records came or `bound` passed; the codes of the reads when asked.
    std::vector<IsoRecord> read(size_t count, std::chrono::milliseconds bound,
                                std::vector<uint32_t>* codes = nullptr);
    // Reads until a message from the other side came (others read on the way go to `others`); the
    // last read's code in `code` when it did not come.
    std::optional<IsoRecord> nextReceived(std::chrono::milliseconds bound,
                                          std::vector<IsoRecord>* others = nullptr, uint32_t* code = nullptr);

    // Sends a request to the remote address with the descriptor's remote flags and returns the
    // final answer's payload (answers "response pending" are skipped); nullopt when none came.
    std::optional<Bytes> exchange(const Bytes& request,
                                  std::chrono::milliseconds bound = std::chrono::seconds(10));

    uint32_t channel() const { return channel_; }
    const Descriptor& descriptor() const { return descriptor_; }
    // Transmit flags exchange() adds to the descriptor's remote flags (CAN FD frames, for one).
    void addTxFlags(uint32_t flags) { extraTxFlags_ = flags; }

private:
    PassThru& pt_;
    uint32_t channel_ = 0;
    Descriptor descriptor_;
    uint32_t extraTxFlags_ = 0;
};

// Transport frames as a receiver puts them together: the raw frames a CAN channel heard on one
// identifier (and address byte), read as single, first, consecutive and flow-control frames.
struct Transport {
    std::vector<Bytes> messages;     // whole messages, in order
    std::vector<Bytes> flowControls; // each flow-control frame's bytes after the address byte
    std::vector<Received> frames;    // every frame on the identifier, as heard
    size_t sequenceErrors = 0;       // consecutive frames out of sequence
};
Transport transportOn(const std::vector<Received>& frames, uint32_t id, std::optional<uint8_t> address = {});

// A CAN channel on the bus that hears every frame: a view of what went over the wire.
class BusMonitor {
public:
    explicit BusMonitor(CanChannel& can) : can_(can) {}
    // Pass filters for every frame of the channel's identifier widths.
    uint32_t listen(bool elevenBit = true, bool twentyNineBit = false);
    // Reads frames until `done` holds for all heard so far, or `bound` passed.
    std::vector<Received> until(const std::function<bool(const std::vector<Received>&)>& done,
                                std::chrono::milliseconds bound = std::chrono::seconds(20));
    // Reads frames until the transport on this identifier holds `messages` whole messages.
    std::vector<Received> untilMessages(uint32_t id, size_t messages, std::optional<uint8_t> address = {},
                                        std::chrono::milliseconds bound = std::chrono::seconds(20));

private:
    CanChannel& can_;
};

// Bytes of this length in a pattern that shows shifts and losses.
Bytes counting(size_t length, uint8_t start = 0);

// The scenario of one USB device with these lines in its section (ECUs, buses, DIDs).
std::string deviceScenario(const std::string& lines);
// A scenario line giving a data identifier these bytes (at most about 490: a line holds 1000
// characters).
std::string didLine(uint16_t id, const Bytes& data);
// Data identifiers from `firstId` on whose values make one read-by-identifier answer of `length`
// bytes: their scenario lines, the request naming them all, and the answer.
struct LongAnswer {
    std::string lines;
    Bytes request;
    Bytes answer;
};
LongAnswer longAnswer(size_t length, uint16_t firstId = 0x0200);

// CRC-32 as zlib computes it (the ECU checks a download with it).
uint32_t crc32(const Bytes& data);
// Extended session, programming session, security access (seed/key with the default secret) and a
// download request of `size` bytes; the maxNumberOfBlockLength the ECU granted, 0 on failure.
uint32_t startDownload(IsoChannel& iso, uint32_t size);

} // namespace hx::e2e
