#pragma once
// VNI command, reply and notification codes, system-manager control codes, module types and the
// time-out of every awaited command.
#include <chrono>
#include <cstdint>
#include <optional>

namespace hx::wire {

using Millis = std::chrono::milliseconds;

// Identities on the VNI link.
inline constexpr uint8_t kSystemManagerId = 254; // destination of global commands
inline constexpr uint8_t kUnassignedClientId = 255;
inline constexpr uint8_t kUnsolicitedSequence = 0;

// Global commands (destination kSystemManagerId).
namespace cmd {
inline constexpr uint8_t kClientRegister = 254;
inline constexpr uint8_t kClientRegisterReply = 253;
inline constexpr uint8_t kServerUnregister = 252;
inline constexpr uint8_t kServerUnregisterReply = 251;
inline constexpr uint8_t kServerOpen = 250;
inline constexpr uint8_t kServerOpenReply = 249;
inline constexpr uint8_t kServerClose = 248;
inline constexpr uint8_t kServerCloseReply = 247;
inline constexpr uint8_t kSysMngrIoControl = 5;
inline constexpr uint8_t kSysMngrIoControlReply = 6;
inline constexpr uint8_t kNoReplyRequest = 224; // a request that has no reply code
} // namespace cmd

// Module commands (destination = module id), all modules but the UART echo byte one.
namespace modcmd {
inline constexpr uint8_t kInitialize = 1; // on the analog module: analog operation
inline constexpr uint8_t kUninitialize = 3;
inline constexpr uint8_t kWriteMessages = 5;
inline constexpr uint8_t kStartPeriodic = 7;
inline constexpr uint8_t kStopPeriodic = 9;
inline constexpr uint8_t kStopAllPeriodic = 11;
inline constexpr uint8_t kStartFilter = 13;
inline constexpr uint8_t kStopFilter = 15;
inline constexpr uint8_t kStopAllFilters = 17;
inline constexpr uint8_t kIoControl = 19;
inline constexpr uint8_t kFiveBaudInit = 23;
inline constexpr uint8_t kFastInit = 25;
inline constexpr uint8_t kSegmentedRequest = 238; // sent by the engine only
inline constexpr uint8_t kSegmentedReply = 237;
// Write data byte 0 bit 7 on CAN and J1939 modules: reply not awaited (cleared before sending).
inline constexpr uint8_t kWriteNoReplyFlag = 0x80;
} // namespace modcmd

// The UART echo byte module numbers its commands differently.
namespace uebcmd {
inline constexpr uint8_t kInitialize = 1;
inline constexpr uint8_t kUninitialize = 3;
inline constexpr uint8_t kWriteMessages = 5;
inline constexpr uint8_t kStartFilter = 7;
inline constexpr uint8_t kStopFilter = 9;
inline constexpr uint8_t kStopAllFilters = 11;
inline constexpr uint8_t kIoControl = 13;
inline constexpr uint8_t kFiveBaudInit = 17;
} // namespace uebcmd

// Analog module operations (first data byte of kInitialize on module type 13).
namespace analog {
inline constexpr uint8_t kSetPinVoltage = 1;  // pin, millivolts (32 bits)
inline constexpr uint8_t kReadPinVoltage = 2; // pin; reply: 32-bit value
inline constexpr uint8_t kSlowOperation = 3;  // the one analog operation with the long time-out
inline constexpr uint32_t kVoltageOff = 0xFFFFFFFF;
inline constexpr uint32_t kShortToGround = 0xFFFFFFFE;
} // namespace analog

// Notifications from the engine (sequence number 0), and the error reply.
namespace notify {
inline constexpr uint8_t kRxCallBack = 6;
inline constexpr uint8_t kRxCallBackSegmented = 239;
inline constexpr uint8_t kBusStatistics = 235;
inline constexpr uint8_t kFirmwareEvent = 241;
inline constexpr uint8_t kDeviceDisconnected = 245;
inline constexpr uint8_t kFirmwareError = 255; // as a reply it fails the request it answers
} // namespace notify

// System-manager control codes (data byte 0 of kSysMngrIoControl; the reply repeats it).
namespace ctl {
inline constexpr uint8_t kReadHwVersion = 2;
inline constexpr uint8_t kReadBootVersion = 4;
inline constexpr uint8_t kReadFwVersion = 5;
inline constexpr uint8_t kReadSerialNumber = 7;
inline constexpr uint8_t kReset = 13;
inline constexpr uint8_t kSetErrorLogTime = 14;
inline constexpr uint8_t kReadErrorLog = 15;
inline constexpr uint8_t kWriteDataStorage = 19;
inline constexpr uint8_t kReadDataStorage = 20;
inline constexpr uint8_t kReadDeviceTimeStamp = 21;
inline constexpr uint8_t kSetElmMode = 23;
inline constexpr uint8_t kPingBluetooth = 24;
inline constexpr uint8_t kBluetoothDiscovery = 25;
inline constexpr uint8_t kSessionBluetoothDiscovery = 28;
inline constexpr uint8_t kReadSelfTestCodes = 29;
inline constexpr uint8_t kReadSelfTestDescription = 30;
inline constexpr uint8_t kAvlSetting = 31;
} // namespace ctl
// True for the control codes above.
bool isKnownControlCode(uint8_t code);

// Device module types (first byte of kServerOpen).
namespace module {
inline constexpr uint8_t kIso9141 = 1;
inline constexpr uint8_t kIso14230 = 2;
inline constexpr uint8_t kSingleWireCan = 3;
inline constexpr uint8_t kCan = 4;
inline constexpr uint8_t kFaultTolerantCan = 5;
inline constexpr uint8_t kCanFd = 6;
inline constexpr uint8_t kSingleWireIso15765 = 7;
inline constexpr uint8_t kIso15765 = 8;
inline constexpr uint8_t kFaultTolerantIso15765 = 9;
inline constexpr uint8_t kIso15765Fd = 10;
inline constexpr uint8_t kJ1850Vpw = 11;
inline constexpr uint8_t kJ1850Pwm = 12;
inline constexpr uint8_t kAnalog = 13;
inline constexpr uint8_t kSciAEngine = 18;
inline constexpr uint8_t kSciBEngine = 19;
inline constexpr uint8_t kSciATransmission = 20;
inline constexpr uint8_t kSciBTransmission = 21;
inline constexpr uint8_t kJ1939 = 23;
inline constexpr uint8_t kUartEchoByte = 24;
inline constexpr uint8_t kDiagH = 25;
inline constexpr uint8_t kGmUart = 26;
inline constexpr uint8_t kJ1708 = 27;
inline constexpr uint8_t kMaxType = 29;
} // namespace module
bool isCanFamilyModule(uint8_t moduleType);     // CAN, ISO 15765 and J1939 modules, all variants
bool isWindowedWriteModule(uint8_t moduleType); // CAN-family raw modules and J1939

// Direction rule: 1..223 odd = request, even = reply; 225..255 even = request, odd = reply or
// notification; 224 = request without reply; 0 is neither.
bool isRequestCode(uint8_t code);
// The reply code of a request (nullopt for 224, 0 and reply codes).
std::optional<uint8_t> replyCodeFor(uint8_t requestCode);

// Time-outs of the global commands.
inline constexpr Millis kRegisterUsbTimeout{500};
inline constexpr Millis kRegisterBluetoothTimeout{5000};
inline constexpr Millis kServerOpenTimeout{1000};
inline constexpr Millis kServerCloseTimeout{4000};
inline constexpr Millis kSysMngrTimeout{3000};
inline constexpr Millis kIso15765MinWriteTimeout{5000};
// Waits of the request machinery.
inline constexpr Millis kRequestLockTimeout{2000};
inline constexpr Millis kSegmentSlotIdleTimeout{2000};
inline constexpr unsigned kMaxInFlightWindowed = 10;
inline constexpr unsigned kPendingEntries = 256;

// Time-out of a module command sent to a module of the given type. firstDataByte is data byte 0
// when the request has data. writeTimeout is what an ISO 15765 write supplies (the larger of it
// and 5000 ms applies). nullopt for codes that are not module requests of that module.
std::optional<Millis> moduleCommandTimeout(uint8_t moduleType, uint8_t requestCode,
                                           std::optional<uint8_t> firstDataByte,
                                           Millis writeTimeout = Millis{0});

} // namespace hx::wire
