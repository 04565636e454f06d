/*
 * Classifies VNI command codes and module types, and picks how long a module command waits for its
 * reply. moduleCommandTimeout is the entry point: it sends the UART echo byte module to its own
 * table, then chooses by request code, refining by module type and, for some codes, by data byte
 * 0. Write time-outs depend on the module family and on the no-reply flag, which yields zero.
 * Request and reply codes pair by parity on either side of 224.
 */
#include "hx/wire/codes.h"

#include <algorithm>

namespace hx::wire {

namespace {
constexpr Millis kShort{1000};
constexpr Millis kLong{4000};
constexpr Millis kCanInitialize{8000};
constexpr Millis kGmUartSlowIoctl{3000};

// The raw CAN variants only; ISO 15765 and J1939 are separate families.
bool isRawCanModule(uint8_t t) {
    return t == module::kSingleWireCan || t == module::kCan || t == module::kFaultTolerantCan ||
           t == module::kCanFd;
}
bool isIso15765Module(uint8_t t) {
    return t == module::kSingleWireIso15765 || t == module::kIso15765 ||
           t == module::kFaultTolerantIso15765 || t == module::kIso15765Fd;
}
// Relies on the four SCI types being numbered 18 to 21 in a row.
bool isSciModule(uint8_t t) {
    return t >= module::kSciAEngine && t <= module::kSciBTransmission;
}

std::optional<Millis> uartEchoByteTimeout(uint8_t code) {
    switch (code) {
    case uebcmd::kWriteMessages:
    case uebcmd::kFiveBaudInit:
        return kLong;
    case uebcmd::kInitialize:
    case uebcmd::kUninitialize:
    case uebcmd::kStartFilter:
    case uebcmd::kStopFilter:
    case uebcmd::kStopAllFilters:
    case uebcmd::kIoControl:
        return kShort;
    default:
        return std::nullopt;
    }
}

// The no-reply flag is checked first because such a write awaits nothing, so it gets 0 even on a
// module that would otherwise wait. ISO 15765 takes the larger of 5000 ms and the supplied value:
// 8000 stays 8000, 2000 becomes 5000.
Millis writeTimeout(uint8_t t, std::optional<uint8_t> first, Millis supplied) {
    if (isWindowedWriteModule(t) && first && (*first & modcmd::kWriteNoReplyFlag)) {
        return Millis{0};
    }
    if (isIso15765Module(t)) {
        return std::max(kIso15765MinWriteTimeout, supplied);
    }
    if (t == module::kJ1850Pwm || isSciModule(t) || isRawCanModule(t)) {
        return kShort;
    }
    return kLong;
}
} // namespace

bool isKnownControlCode(uint8_t c) {
    switch (c) {
    case ctl::kReadHwVersion:
    case ctl::kReadBootVersion:
    case ctl::kReadFwVersion:
    case ctl::kReadSerialNumber:
    case ctl::kReset:
    case ctl::kSetErrorLogTime:
    case ctl::kReadErrorLog:
    case ctl::kWriteDataStorage:
    case ctl::kReadDataStorage:
    case ctl::kReadDeviceTimeStamp:
    case ctl::kSetElmMode:
    case ctl::kPingBluetooth:
    case ctl::kBluetoothDiscovery:
    case ctl::kSessionBluetoothDiscovery:
    case ctl::kReadSelfTestCodes:
    case ctl::kReadSelfTestDescription:
    case ctl::kAvlSetting:
        return true;
    default:
        return false;
    }
}

bool isCanFamilyModule(uint8_t t) {
    return isRawCanModule(t) || isIso15765Module(t) || t == module::kJ1939;
}
bool isWindowedWriteModule(uint8_t t) {
    return isRawCanModule(t) || t == module::kJ1939;
}

// Examples: 5 is a request and 6 its reply; 250 is a request and 249 its reply.
bool isRequestCode(uint8_t code) {
    if (code == 0) {
        return false;
    }
    if (code < 224) {
        return (code & 1) != 0;
    }
    if (code == 224) {
        return true;
    }
    return (code & 1) == 0;
}

std::optional<uint8_t> replyCodeFor(uint8_t code) {
    if (!isRequestCode(code) || code == cmd::kNoReplyRequest) {
        return std::nullopt;
    }
    // Requests below 224 answer one higher (1 gives 2), those above one lower (254 gives 253).
    return static_cast<uint8_t>(code < 224 ? code + 1 : code - 1);
}

std::optional<Millis> moduleCommandTimeout(uint8_t t, uint8_t code, std::optional<uint8_t> first,
                                           Millis supplied) {
    // Checked before the switch because this module's codes mean other commands: 7 is a filter
    // start here, a periodic start elsewhere.
    if (t == module::kUartEchoByte) {
        return uartEchoByteTimeout(code);
    }
    switch (code) {
    case modcmd::kInitialize:
        if (t == module::kAnalog) {
            // Only operation 3 gets 4000 ms; any other operation, or no data byte, gets 1000 ms.
            return first && *first == analog::kSlowOperation ? kLong : kShort;
        }
        // CAN, ISO 15765 and J1939 modules wait 8000 ms to initialize.
        return isCanFamilyModule(t) ? kCanInitialize : kShort;
    case modcmd::kWriteMessages:
        return writeTimeout(t, first, supplied);
    case modcmd::kIoControl:
        // GM UART control with data byte 0 equal to 3 waits 3000 ms; everything else waits 1000
        // ms.
        return t == module::kGmUart && first && *first == 3 ? kGmUartSlowIoctl : kShort;
    case modcmd::kFiveBaudInit:
    case modcmd::kFastInit:
        return kLong;
    case modcmd::kUninitialize:
    case modcmd::kStartPeriodic:
    case modcmd::kStopPeriodic:
    case modcmd::kStopAllPeriodic:
    case modcmd::kStartFilter:
    case modcmd::kStopFilter:
    case modcmd::kStopAllFilters:
        return kShort;
    default:
        return std::nullopt;
    }
}

} // namespace hx::wire
