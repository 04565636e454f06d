#pragma once
// A bus class as data: the protocol IDs it is opened for, its pins and connectors, rates, message
// sizes and transmit flags, configuration parameters and the ioctls it hands to the base. The
// class's own file adds only what its bus does differently (CBusChannel's hooks).
#include <cstdint>
#include <string>
#include <vector>

#include "hx/passthru/j2534.h"

namespace hx::passthru {

// One accepted resource description: the connector and the pins in this order.
struct PinRoute {
    uint32_t connector;
    std::vector<uint32_t> pins;
    uint32_t deviceProtocol; // what the device is asked to open
    // The route holds only for connect flags with (flags & flagMask) == flagValue (K-line only).
    uint32_t flagMask = 0;
    uint32_t flagValue = 0;
};

// "Channel n" names of the data log: count device protocols from first, numbered from number.
struct ChannelNames {
    uint32_t firstDeviceProtocol;
    uint32_t count;
    uint32_t firstNumber;
};

enum class ParamCheck {
    Any,     // every value
    OneOf,   // one of values, else ERR_INVALID_IOCTL_VALUE
    Class,   // the class decides (rates)
    Refused, // known but not supported
    Range,   // min to max, else ERR_INVALID_IOCTL_VALUE
};

struct ParamRule {
    uint32_t id;
    bool get;
    bool set;
    ParamCheck check = ParamCheck::Any;
    std::vector<uint32_t> values; // for OneOf
    bool forwarded = true;        // a set value goes on to the device
    uint32_t rewriteTo = 0;       // an alias: the caller's list is rewritten to this ID
    bool recorderOnly = false;    // accepted only inside the bus-recording program
    uint32_t min = 0;             // for Range
    uint32_t max = 0xFFFFFFFF;
    uint32_t keep = 0xFFFFFFFF; // the bits of a value that are stored (and read back)
    uint32_t initial = 0;       // the value after a connect, until one is set
};

// Rows every bus class uses: DATA_RATE (the class tests the value), loopback 0 or 1, and a value
// in min..max that starts at initial.
ParamRule rateParam();
ParamRule loopbackParam();
ParamRule rangeParam(uint32_t id, uint32_t max, uint32_t initial, uint32_t min = 0);

// SET_CONFIG DATA_RATE: outside 5..maxRate is ERR_INVALID_IOCTL_VALUE, a rate in range that is not
// listed is notListed.
uint32_t checkListedRate(uint32_t value, uint32_t maxRate, const std::vector<uint32_t>& rates,
                         uint32_t notListed = ERR_NOT_SUPPORTED);

struct BusProfile {
    const char* className;             // "CCAN": constructor log lines
    const char* source;                // "CAN.cpp": debug-log source
    const char* word;                  // "CAN": last-error texts
    std::vector<uint32_t> protocolIds; // PassThruConnect opens the class for these
    uint32_t msgProtocolId;            // messages of the channel carry this
    std::vector<PinRoute> pins;
    std::vector<uint32_t> connectRates;
    uint32_t defaultRate; // without a CANDefaultBaudRate setting
    // Transmit check: sizes, and the exact TxFlags values accepted (relaxed: for filter messages);
    // an empty list accepts any TxFlags.
    uint32_t minSize;
    uint32_t maxSize;
    std::vector<uint32_t> txFlags;
    std::vector<uint32_t> filterTxFlags;
    std::vector<ParamRule> params;
    std::vector<uint32_t> baseIoctls; // handed to the base unchanged
    bool repeatIoctls;                // offers 0x8004 to 0x8006
    std::vector<ChannelNames> names;  // data-log channel names by device protocol
    const char* dataLogBus;           // data-log bus name
    uint32_t otherClientEcho;         // RxStatus bit of frames another client sent: dropped (0: none)
    // Received sizes where they differ from the transmit sizes (0: as minSize / maxSize).
    uint32_t rxMinSize = 0;
    uint32_t rxMaxSize = 0;
    // RxStatus bits of the device's indications (first byte seen, break): queued at once, unfiltered.
    uint32_t indications = 0;
    bool oneMessagePerWrite = false; // a write of any other count: ERR_EXCEEDED_LIMIT
    bool periodicRefused = false;    // periodic messages: ERR_NOT_SUPPORTED

    const ParamRule* param(uint32_t id) const;
    const PinRoute* route(uint32_t connector, uint32_t count, const uint32_t* pins, uint32_t flags = 0) const;
    uint32_t receiveMin() const { return rxMinSize != 0 ? rxMinSize : minSize; }
    uint32_t receiveMax() const { return rxMaxSize != 0 ? rxMaxSize : maxSize; }
    // "Channel n" for a device protocol; empty when the table has none.
    std::string channelName(uint32_t deviceProtocol) const;
};

} // namespace hx::passthru
