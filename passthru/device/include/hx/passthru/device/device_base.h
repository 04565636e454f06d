#pragma once
// The device interface: every channel and every device-level export reaches the vehicle interface
// through one object of this type. The operations keep a fixed order (the virtual table is part of
// the contract with the channel classes); each one that an implementation does not override logs
// "Start", logs "returned 0x01" and answers ERR_NOT_SUPPORTED.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hx/passthru/call_log.h"
#include "hx/passthru/debug_log.h"
#include "hx/passthru/j2534.h"
#include "hx/platform/printf_format.h"

namespace hx::passthru {

// Size of the per-channel tables of the device: index 0..137, 0 never handed out.
inline constexpr uint32_t kDeviceChannelSlots = 138;
// Every text an operation writes for its caller fits into this many bytes, terminator included.
inline constexpr size_t kDeviceTextSize = 80;
// Fields of the open record and of a discovered-device entry.
inline constexpr size_t kDeviceRecordTextSize = 1024;
// Room a caller gives vGetSelfTestErrorCode for the codes (the count is one byte on the wire).
inline constexpr size_t kSelfTestCodeCapacity = 255;

// Port types of the router engine.
enum DevicePortType : uint32_t { kPortAll = 0, kPortUsb = 1, kPortBluetooth = 2, kPortBluetoothLe = 3 };

// What PassThruOpen hands to vOpenDevice. All texts zero-terminated.
struct DeviceOpenRecord {
    uint32_t modelSelector = 0;                      // 0 KTA-Zelmo, 1 Pelt XL, 2 Marrow, 3 Quell
    char apiVersion[kDeviceRecordTextSize] = {};     // kept for vGetRevision
    char dllVersion[kDeviceRecordTextSize] = {};     // kept for vGetRevision
    char configuredPort[kDeviceRecordTextSize] = {}; // "COM<n>" (Bluetooth) or a Bluetooth LE name
    char deviceName[kDeviceRecordTextSize] = {};     // the name the application asked for (log only)
};

// The form discovery uses: the port is named directly.
struct DeviceLegacyOpenRecord {
    uint32_t portType = kPortUsb; // DevicePortType 1..3
    char apiVersion[kDeviceRecordTextSize] = {};
    char dllVersion[kDeviceRecordTextSize] = {};
    char portPath[kDeviceRecordTextSize] = {}; // e.g. "\\.\ETH3" or a Bluetooth LE name
    char deviceName[kDeviceRecordTextSize] = {};
};

// One entry of the discovery list returned to the caller.
struct DiscoveredDevice {
    uint32_t portType = 0;                     // 1 USB, 2 Bluetooth, 3 Bluetooth LE
    char name[kDeviceRecordTextSize] = {};     // "KTA-Zelmo-USB-<serial>" ...
    char reserved[kDeviceRecordTextSize] = {}; // zero
    char portPath[kDeviceRecordTextSize] = {}; // "\\.\<port>" (USB, Bluetooth) or the bare BLE name
};

// Receive contract: the device calls this on its reader thread for every frame, transmit
// confirmation and indication of the channel's slot. The message and its data are owned by the
// device and valid only during the call; copy what you keep and return quickly.
using DeviceRxCallback = void (*)(PASSTHRU_MSG* msg, void* context);

class CDeviceBase {
public:
    // Virtual so that the owner can delete through this interface.
    virtual ~CDeviceBase();
    CDeviceBase(const CDeviceBase&) = delete;
    CDeviceBase& operator=(const CDeviceBase&) = delete;

    // 1, 2, 3: discovery-side open, the PassThruOpen open, close.
    virtual uint32_t vOpenDevice(const DeviceLegacyOpenRecord* record);
    virtual uint32_t vOpenDevice(const DeviceOpenRecord* record);
    virtual uint32_t vCloseDevice();

    // 4: opens a protocol module; writes the assigned slot (1..137) to *channelIndex. The callback and
    // its context stay in the slot until vDisconnectProtocol.
    virtual uint32_t vConnectProtocol(uint32_t protocolId, uint32_t flags, uint32_t baudRate,
                                      uint32_t connector, uint32_t numResources, const uint32_t* resources,
                                      DeviceRxCallback callback, void* callbackContext,
                                      uint32_t* channelIndex, uint32_t extra);
    virtual uint32_t vStartAllPassFilter(uint32_t channelIndex, uint32_t connectFlags);
    virtual uint32_t vStopAllPassFilter(uint32_t channelIndex);
    virtual uint32_t vDisconnectProtocol(uint32_t channelIndex);

    // 8..11: each output holds kDeviceTextSize bytes.
    virtual uint32_t vGetRevision(uint32_t deviceId, char* firmwareVersion, char* dllVersion,
                                  char* apiVersion);
    virtual uint32_t vGetSerialNum(uint32_t deviceId, char* serialNumber);
    virtual uint32_t vGetBLVersion(uint32_t deviceId, char* text);
    virtual uint32_t vGetHWVersion(uint32_t deviceId, char* text);
    // codes holds kSelfTestCodeCapacity bytes.
    virtual uint32_t vGetSelfTestErrorCode(uint8_t* count, uint8_t* codes);
    // text holds kDeviceTextSize bytes.
    virtual uint32_t vGetSelfTestErrorDesc(uint8_t code, char* text);
    virtual uint32_t vReset();
    virtual uint32_t vSetSessionBluetoothDiscovery();
    virtual uint32_t vEnableBluetoothDiscovery();
    virtual uint32_t vDisableBluetoothDiscovery();
    virtual uint32_t vWriteZRString(uint32_t deviceId, char* text);
    virtual uint32_t vReadZRString(uint32_t deviceId, char* text);

    // 20..27: per-channel operations, first argument the slot from vConnectProtocol.
    virtual uint32_t vWriteMsgs(uint32_t channelIndex, PASSTHRU_MSG* msg, uint32_t ignored);
    virtual uint32_t vStartPeriodic(uint32_t channelIndex, const PASSTHRU_MSG* msg, uint32_t intervalMs,
                                    uint32_t* periodicId);
    virtual uint32_t vStopPeriodic(uint32_t channelIndex, uint32_t periodicId);
    virtual uint32_t vStopAllPeriodic(uint32_t channelIndex);
    virtual uint32_t vStartFilter(uint32_t channelIndex, uint32_t filterType, const PASSTHRU_MSG* mask,
                                  const PASSTHRU_MSG* pattern, const PASSTHRU_MSG* flowControl,
                                  uint32_t* filterId);
    virtual uint32_t vStopFilter(uint32_t channelIndex, uint32_t filterId, uint32_t ignored);
    virtual uint32_t vStopAllFilter(uint32_t channelIndex);
    virtual uint32_t vIoctl(uint32_t channelIndex, uint32_t ioctlId, void* input, void* output);

    // 28..34: device settings.
    virtual uint32_t vProgrammingVoltage(uint32_t deviceId, uint32_t pin, uint32_t voltage);
    virtual bool vIsDeviceConnected(bool logWhenNot);
    virtual bool vSetDataLogging(bool on);
    virtual uint32_t vPingBT(bool on);
    virtual uint32_t vBTDiscovery(bool on);
    virtual uint32_t vAVLSetting(bool on);
    virtual uint32_t vDataStorage(uint32_t mode, uint32_t* values, uint32_t count);

    // 35, 36: debug log lines (level 1 error, 2 comment, 4 data, 8 firmware report).
    virtual void LogWithSource(const char* sourceFile, const char* function, uint32_t level,
                               const char* format, ...) HX_PRINTF_FORMAT(5, 6);
    virtual void Log(const char* function, uint32_t level, const char* format, ...) HX_PRINTF_FORMAT(4, 5);
    // 37: every device id is accepted.
    virtual bool IsValidDeviceId(uint32_t deviceId);
    // 38: lists the devices the router engine sees (portTypeFilter 0 = all).
    virtual uint32_t vDiscoverDevices(uint32_t modelSelector, uint32_t portTypeFilter,
                                      std::vector<DiscoveredDevice>* devices);

    DebugLog* debugLog() const { return log_; }
    void* context() const { return context_; }

protected:
    // The log and the context belong to the application object; either may be null.
    CDeviceBase(DebugLog* log, void* context);

    // Writes one formatted line under sourceFile; shared by both log operations.
    void logLine(const char* sourceFile, const char* function, uint32_t level, const char* format,
                 va_list args);
    // The base behaviour of an operation that is not available: two log lines and ERR_NOT_SUPPORTED.
    uint32_t notSupported(const char* function);

    // The sink through which CallLog writes an operation's "Start" and "returned" lines.
    struct CallSink {
        CDeviceBase* device;
        template <class... Args>
        void operator()(const char* function, uint32_t level, const char* format, Args... args) const {
            device->logUnchecked(function, level, format, args...);
        }
    };
    using Call = CallLog<CallSink>;
    // Logs "Start" under this device's source name; `return call.returned(code);` ends the operation.
    Call call(const char* function) { return Call(CallSink{this}, function); }
    // Log() without the format check, for the fixed formats of CallLog.
    void logUnchecked(const char* function, uint32_t level, const char* format, ...);

    // The source-file field of Log(); overridden by each implementation.
    virtual const char* logSourceName() const { return "DeviceBase"; }

private:
    DebugLog* log_;
    void* context_;
};

} // namespace hx::passthru
