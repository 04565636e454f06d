#pragma once
// What a module of a byte-oriented bus (J1850, K-line, SCI, GM UART, UART echo byte, DIAG-H,
// J1708) does on the simulated device: it joins its byte bus when initialised, adds the bus's
// checksum or CRC to what it writes and checks and strips it on what it hears, confirms each
// transmission (an echo when loopback is on), forwards what its filters pass, reports first-byte
// and break indications where its bus has them, keeps the settings its client sends, and runs the
// K-line initialisations. One port class serves every byte bus; a ByteFamily row says how each
// bus differs.
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "byte_bus.h"
#include "device_module.h"
#include "module_port.h"

namespace hx::engine {

enum class ByteInitLayout : uint8_t {
    J1850,    // 0 0 0 0, rate
    KLine,    // 0 0 0 flags (bit 1 no checksum, bit 0 K-line only), rate
    J1708,    // 0 0 0 (1: no checksum), rate
    RateOnly, // rate
};

enum class ByteChecksum : uint8_t {
    None,
    Sum,        // sum of the bytes, modulo 256 (ISO 9141, ISO 14230)
    Complement, // two's complement of that sum: all bytes then add up to 0 (DIAG-H, SAE J1708)
    J1850Crc,   // CRC-8 of SAE J1850
};

// What an IO control code of a module sets.
enum class ByteSetting : uint8_t {
    DataRate,     // 4 bytes
    Loopback,     // 1 byte, 0 or 1
    Block,        // the module's whole timing block, 16 bits a value
    SerialFormat, // 2 bytes: parity (0..2), data bits (0: 8, 1: 7)
    FiveBaudMode, // 1 byte, 0..3
    NodeAddress,  // 1 byte
    TableClear,   // no data
    TableSet,     // the whole functional lookup table, at most kMaxFunctionalTable bytes
    PollResponse, // count, then that many bytes
};

struct ByteIoCode {
    uint8_t code;
    ByteSetting setting;
};

// The K-line timing block, values in the order the module receives them.
namespace kline {
enum : size_t { P1Max, P3Min, P4Min, W0, W1, W2, W3, W4, W5, TIdle, TiniL, TWup, kCount };
}
// The DIAG-H timing block.
namespace diagh {
enum : size_t { P1Max, P3Min, P4Min, kCount };
}

inline constexpr size_t kMaxFunctionalTable = 32;

// The connector pin a module type's resource index works on.
struct ByteResourcePin {
    uint8_t resource;
    uint8_t pin;
};

// How one module type differs from the others.
struct ByteFamily {
    const char* name;
    uint8_t moduleType;
    ByteBusKind bus;
    ByteInitLayout init;
    bool writePrefix;      // writes and periodic messages start with an option byte
    uint8_t prefixBits;    // the option bits that byte may carry
    bool periodic;         // the module runs periodic messages
    bool uebCommands;      // the UART echo byte module's own command numbers
    ByteChecksum checksum; // added on send unless the channel opened without checksum
    bool firstByte;        // START_OF_MESSAGE indications for what it hears
    bool breaks;           // RX_BREAK records for a break on the bus (J1850 VPW)
    bool functionalTable;  // receives functional frames only for targets in its table (J1850 PWM)
    bool fiveBaudInit;     // runs FIVE_BAUD_INIT
    bool fastInit;         // runs FAST_INIT
    bool pTiming;          // block values 1 and 2 are P3_MIN and P4_MIN (0.5 ms steps) of its traffic
    std::span<const ByteResourcePin> pins;
    std::span<const uint16_t> blockDefaults; // the timing block as Initialize resets it
    std::span<const ByteIoCode> ioCodes;
};

// Record flags of the byte-bus records.
namespace byterec {
inline constexpr uint8_t kTransmitDone = 0x01;
inline constexpr uint8_t kTxMsgType = 0x02;
inline constexpr uint8_t kIndication = 0x04; // START_OF_MESSAGE, or RX_BREAK on J1850 VPW
inline constexpr size_t kHeaderSize = 6;
} // namespace byterec

struct BytePeriodic {
    uint32_t intervalMs = 0;
    uint8_t options = 0;
    wire::Bytes data;
};

struct ByteFilter {
    bool pass = true;
    wire::Bytes pattern; // as long as the mask (missing pattern bytes are 0)
    wire::Bytes mask;
    bool matches(wire::ByteView message) const;
};

// Checksums of the byte buses over the bytes of a message.
uint8_t byteChecksum(ByteChecksum kind, wire::ByteView bytes);
// The bytes with the checksum appended; unchanged for ByteChecksum::None.
wire::Bytes withChecksum(ByteChecksum kind, wire::ByteView bytes);
// The bytes without their last one when it is their checksum; nullopt when it is not (or there
// are no bytes besides it).
std::optional<wire::Bytes> withoutChecksum(ByteChecksum kind, wire::ByteView bytes);

class BytePort final : public ModulePort<BytePeriodic>,
                       public ByteNode,
                       public std::enable_shared_from_this<BytePort> {
public:
    BytePort(const ModuleContext& context, const ByteFamily& family, ByteBus& bus);
    ~BytePort() override;
    BytePort(const BytePort&) = delete;
    BytePort& operator=(const BytePort&) = delete;

    const ByteFamily& family() const { return family_; }
    // FIVE_BAUD_INIT and FAST_INIT; nullopt for the error reply.
    std::optional<wire::Bytes> fiveBaudInit(wire::ByteView data);
    std::optional<wire::Bytes> fastInit(wire::ByteView data);
    bool initialised() const;

    void onMessage(const ByteMessage& m) override;
    void onSent(const ByteMessage& m) override;

private:
    struct Settings {
        uint32_t rate = 0;
        bool noChecksum = false;
        bool klineOnly = false;
        bool loopback = false;
        uint8_t parity = 0;
        uint8_t dataBits = 0;
        uint8_t fiveBaudMode = 0;
        uint8_t nodeAddress = 0xF0;
        std::vector<uint16_t> block;
        wire::Bytes functionalTable;
        wire::Bytes pollResponse;
    };
    // An initialisation under way: what the bus brought since it started.
    struct InitExchange {
        std::deque<ByteMessage> heard;
        std::optional<BusClock::time_point> sentEnd; // when its own last message ended
    };

    std::weak_ptr<ModulePort> weakPort() override { return weak_from_this(); }
    std::optional<wire::Bytes> initialize(wire::ByteView data) override;
    void uninitialize() override;
    std::optional<wire::Bytes> write(wire::ByteView data) override;
    std::optional<BytePeriodic> decodePeriodic(wire::ByteView data) const override;
    void sendPeriodic(BytePeriodic message) override;
    std::optional<wire::Bytes> startFilter(wire::ByteView data) override;
    std::optional<wire::Bytes> stopFilters(std::optional<uint8_t> handle) override;
    std::optional<wire::Bytes> ioControl(wire::ByteView data) override;

    // Puts a message of the client on the bus, checksum added.
    void send(wire::ByteView bytes);
    ByteTiming timing(bool request) const HX_REQUIRES(mutex_);
    ByteChecksum checksum() const HX_REQUIRES(mutex_);
    bool accepts(wire::ByteView message) const HX_REQUIRES(mutex_);
    void record(uint8_t flags, BusClock::time_point time, wire::ByteView data);
    uint32_t deviceMicros(BusClock::time_point time) const;

    // The initialisations: each message goes out and the next one heard is waited for.
    bool beginInit();
    void endInit();
    void sendInit(ByteMessage m, std::chrono::nanoseconds idleBefore = {});
    // When the last message sent for the initialisation ended on the bus; nullopt when it did not
    // go out (the module closed meanwhile).
    std::optional<BusClock::time_point> awaitSent();
    // The next message heard, within the window after the last message sent ended.
    std::optional<ByteMessage> awaitInit(std::chrono::milliseconds window);

    const ByteFamily& family_;
    ByteBus& bus_;

    bool attached_ HX_GUARDED_BY(mutex_) = false;
    Settings settings_ HX_GUARDED_BY(mutex_);
    std::map<uint8_t, ByteFilter> filters_ HX_GUARDED_BY(mutex_);
    std::unique_ptr<InitExchange> init_ HX_GUARDED_BY(mutex_);
    std::condition_variable initChanged_;
};

// The module of a byte-bus family on the bus its resource names; nullptr when the resource has
// no pin on that module type.
ModuleFactory byteModuleFactory(const ByteFamily& family);

// Registration hooks of the byte-bus module files.
void registerJ1850Modules(ModuleRegistry& registry);
void registerKLineModules(ModuleRegistry& registry);
void registerSerialModules(ModuleRegistry& registry);

} // namespace hx::engine
