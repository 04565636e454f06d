#pragma once
// The device's protocol tables: which module a device protocol opens and how it is initialised,
// which family each protocol belongs to, and the byte layouts of every family's module commands
// and received records. A new bus adds rows here; the device operations only read the tables.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "hx/passthru/j2534.h"
#include "hx/wire/bytes.h"

namespace hx::passthru::devtab {

// Layout of the Initialize data of a module.
enum class InitLayout : uint8_t {
    J1850,    // [0 0 0][0][rate]
    KLine,    // [0 0 0][bit 1: flag 0x1, bit 0: flag 0x2][rate]
    J1708,    // [0 0 0][1 when flag 0x1][rate]
    Can,      // [0 0 0][id mode + 8][rate]
    Iso15765, // [0 0 0][id mode][rate]
    RateOnly, // [rate]
    CanFd,    // CAN layout, then the data-phase rate
    Iso15765Fd,
};

// One row of the device-protocol table: the protocols first..last open module type moduleType on
// resource firstResource + (protocol - first).
struct DeviceProtocolRow {
    uint32_t first;
    uint32_t last;
    uint8_t moduleType;
    uint8_t firstResource;
    InitLayout layout;
    const char* moduleWord; // "CAN" in "VNI_Server_CAN_Initialize returned 0x%02X"
    uint32_t rateAsked;     // a rate the module is given as rateSent (0: none)
    uint32_t rateSent;
};

enum class Family : uint8_t {
    None,
    J1850Vpw,
    J1850Pwm,
    Iso9141,
    Iso14230,
    Sci,
    GmUart,
    UartEchoByte,
    DiagH,
    J1708,
    Can,
    SingleWireCan,
    FaultTolerantCan,
    CanFd,
    J1939,
    Iso15765,
    SingleWireIso15765,
    FaultTolerantIso15765,
    Iso15765Fd,
};

// A TxFlags bit and the option bit it sets in a command prefix.
struct OptionBit {
    uint32_t txFlag;
    uint8_t bit;
};
using OptionBits = std::array<OptionBit, 5>; // unused entries have txFlag 0

enum class WritePrefix : uint8_t {
    None,        // UART echo byte: the data alone
    Options,     // [options]
    J1708,       // [bits 16..19 of TxFlags]
    WaitOptions, // [W][options]; W = 0x80 when the caller does not wait
    J1939,       // [W only up to 13 data bytes][options]
    Iso15765,    // [0][options][T]
};
enum class PeriodicPrefix : uint8_t {
    Unsupported,
    Options,     // [options]
    ZeroOptions, // [0][options]
    Iso15765,    // [0][options][T]
};
enum class FilterLayout : uint8_t {
    Bytes,    // [kind][mask length][pattern][mask]
    Can,      // [kind][29-bit][mask length][pattern][mask]
    J1939,    // [kind][29-bit][L][pattern from byte 3][mask] (13-byte form for short masks)
    Iso15765, // [type][0][options][mask length][pattern][mask][flow control]
};
enum class PassAllLayout : uint8_t {
    None,  // no pass-everything filter: the call succeeds without traffic
    Bytes, // [1, 1, 0, 0]
    Can,   // [1, 29-bit of the connect flags, 1, 0, 0]
};
enum class LoggerLayout : uint8_t {
    None,
    Can,      // Start filter [1,0,1,0,0] and [1,1,1,0,0]
    Iso15765, // IO control [10,2], then [1,0,0,1,0,0] and [1,0,1,1,0,0]
    J1708,    // [1,1,0,0]
};
enum class RecordLayout : uint8_t {
    Byte, // [x][flags][time 4][data]
    Can,  // [x x][flags][transport][time 4][data]
};

// Record flag translation: when the record flag bit is set, RxStatus gains rx (unless rxOnlyIfNotTx
// and the record is a transmit record) and, on a transmit record (flag bits of txWhen), TxFlags
// gains tx. noExtra makes ExtraDataIndex 0.
struct FlagRule {
    uint8_t bit = 0;
    uint32_t rx = 0;
    uint32_t tx = 0;
    uint8_t txWhen = 0x03;
    bool rxOnlyIfNotTx = false;
    bool noExtra = false;
};
using FlagRules = std::array<FlagRule, 8>; // unused entries have bit 0

struct FamilyRow {
    Family family;
    const char* name;
    bool canType; // CAN, ISO 15765, J1939 and their variants: pins recorded at connect
    WritePrefix write;
    OptionBits writeOptions;
    PeriodicPrefix periodic;
    OptionBits periodicOptions;
    FilterLayout filter;
    PassAllLayout passAll;
    LoggerLayout logger;
    RecordLayout record;
    bool batch; // ISO 15765 families: records come in counted batches
    FlagRules flags;
};

// One pin pair (or single pin) a pin-selected protocol can use, and the resource it selects.
struct PinChoice {
    uint16_t mask;
    uint8_t resource;
};
using PinChoices = std::array<PinChoice, 5>; // unused entries have mask 0

// A pin-selected protocol: it reserves a slot at connect; SET_CONFIG of its pins opens the module.
struct PinSelectedRow {
    uint32_t protocolId;
    uint8_t moduleType; // the module type of its family's rows (0: no module exists for it)
    InitLayout layout;
    const char* moduleWord;
    PinChoices pins;              // J1962 pins
    const char* writePinsWord;    // "Pins not assigned for %s" of writes
    const char* periodicPinsWord; // ... of periodic messages
};

std::span<const DeviceProtocolRow> deviceProtocolRows();
const DeviceProtocolRow* findDeviceProtocol(uint32_t protocolId);
uint8_t resourceOf(const DeviceProtocolRow& row, uint32_t protocolId);

const PinSelectedRow* findPinSelected(uint32_t protocolId);
bool isPinSelected(uint32_t protocolId);

Family familyOf(uint32_t protocolId);
const FamilyRow& familyRow(Family family);
inline const FamilyRow& familyRowOf(uint32_t protocolId) {
    return familyRow(familyOf(protocolId));
}
bool isIso15765Family(Family family);
bool isJ1939Family(Family family);
// Module types whose Initialize may report a detected rate (CAN, ISO 15765 and J1939 families).
bool keepsDetectedRate(Family family);

// The resource a pin mask selects for a pin-selected protocol (nullopt: no row).
std::optional<uint8_t> resourceForPins(const PinSelectedRow& row, uint16_t mask);
// The J1962 pins of a CAN-type module's resource (0 when the table has none).
uint16_t j1962PinsOf(uint8_t moduleType, uint8_t resource);
// The J1962 pin table of the device, in its order.
std::span<const uint16_t> j1962PinTable();
std::span<const uint16_t> j1939ConnectorPinTable();

// The CAN protocol a raw frame on an ISO 15765 slot reports (the slot's own protocol when none).
uint32_t rawCanProtocolFor(uint32_t iso15765Protocol);
// True when a message with this ProtocolID is a raw CAN frame of the ISO 15765 family (T = 0).
bool isRawCanOf(Family family, uint32_t messageProtocolId);

// ---- Codecs (what the library sends, what it reads) ----

// Initialize data. dataPhaseRate is used by the CAN FD layouts only.
wire::Bytes encodeInitialize(InitLayout layout, uint32_t connectFlags, uint32_t baudRate,
                             uint32_t dataPhaseRate);

// Write data (prefix + message data); nullopt when the family has no write layout. *noWait is set
// when the first byte asks for a windowed write (the flag is already cleared in the result).
std::optional<wire::Bytes> encodeWrite(const FamilyRow& row, const PASSTHRU_MSG& msg, bool* noWait);
// Periodic data (interval, prefix, message data); nullopt when the family has no periodic messages.
std::optional<wire::Bytes> encodePeriodic(const FamilyRow& row, const PASSTHRU_MSG& msg, uint32_t intervalMs);
// Start-filter data; flowControl is used by the ISO 15765 layout for flow-control filters.
wire::Bytes encodeFilter(const FamilyRow& row, uint32_t filterType, const PASSTHRU_MSG& mask,
                         const PASSTHRU_MSG& pattern, const PASSTHRU_MSG* flowControl);
// Pass-everything filter data; nullopt when the family has none.
std::optional<wire::Bytes> encodePassAll(const FamilyRow& row, uint32_t connectFlags);
// The 13-byte J1939 pass filter for frames addressed to address.
wire::Bytes encodeJ1939AddressFilter(uint8_t address);

// One decoded record: its fields, and the message data inside the received bytes.
struct DecodedRecord {
    uint8_t flags = 0;
    uint8_t transport = 0; // CAN layout only
    uint32_t rxStatus = 0;
    uint32_t txFlags = 0;
    uint32_t timestamp = 0;
    uint32_t extraDataIndex = 0;
    wire::ByteView data;
    bool transmitDone = false; // flag bit 0
};
// Decodes one record of the family's layout; nullopt when it is too short for its header.
std::optional<DecodedRecord> decodeRecord(const FamilyRow& row, wire::ByteView record);
// Splits an ISO 15765 batch into its records. False when the count or a length does not fit the
// bytes (the records that fitted before are in *records; the caller drops the rest).
bool splitBatch(wire::ByteView data, std::vector<wire::ByteView>* records);

} // namespace hx::passthru::devtab
