// Entry points that open, close and query the device.
#include <cstdio>
#include <cstring>
#include <string>

#include "hx/passthru/api/api_session.h"
#include "hx/passthru/api/entry_call.h"
#include "hx/passthru/api/entry_checks.h"
#include "hx/passthru/api/exports.h"
#include "hx/passthru/last_error.h"
#include "hx/platform/system.h"

using namespace hx::passthru;

namespace {
constexpr const char* kDllVersionText = "3.10";
// An application thread may hold the call lock at unload; the event thread gets this long to end.
constexpr hx::platform::Millis kUnloadThreadWait{2000};

// Copies at most outSize - 1 bytes and always writes a terminator. For example, a 12-character
// text into an 8-byte field keeps the first 7 characters plus '\0'. outSize must be at least 1.
void copyText(char* out, size_t outSize, const std::string& text) {
    const size_t n = std::min(text.size(), outSize - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Writes one-time facts about the host process and machine under the PassThruOpen name. It returns
// at once when the debug log does not take comment severity, so the platform queries are skipped
// entirely.
void logMachineFacts() {
    constexpr const char* fn = "PassThruOpen()";
    if (!debugLog().wants(kSeverityComment))
        return;
    // The command line is cut to its first 100 characters so that a long launch line does not
    // flood the log.
    const std::string commandLine = hx::platform::processCommandLine().substr(0, 100);
    const auto ghz = hx::platform::cpuGHz();
    char frequency[32] = "N/A";
    // cpuGHz may have no value, and then the text stays "N/A" rather than a formatted number.
    if (ghz)
        std::snprintf(frequency, sizeof frequency, "%4.2f GHz", *ghz);
    // Bytes are divided by 2^30. For example, 17179869184 bytes is logged as 16.00 GB.
    const double ramGB =
        static_cast<double>(hx::platform::installedMemoryBytes()) / (1024.0 * 1024.0 * 1024.0);
    entryLog(fn, kSeverityComment,
             "Process %s OS Name: %s Cpu String: %s Processor Frequency: %s RAM: %4.2f GB",
             commandLine.c_str(), hx::platform::osName().c_str(), hx::platform::cpuBrand().c_str(), frequency,
             ramGB);
    entryLog(fn, kSeverityComment, "%s",
             hx::platform::is32BitProcessOn64BitOs() ? "The process is running under WOW64."
                                                     : "The process is not running under WOW64.");
    // The pointer size of this build decides the text: 4-byte pointers mean a 32-bit library.
    entryLog(fn, kSeverityComment, sizeof(void*) == 4 ? "This is a 32-bit DLL." : "This is a 64-bit DLL.");
}

// Fills the record handed to vOpenDevice with the API and product version texts from settings and
// with the requested name. A port path is added only for a discovered Bluetooth or Bluetooth LE
// device of the same name. Any other match leaves configuredPort as DeviceOpenRecord constructs
// it.
DeviceOpenRecord buildOpenRecord(const ApiSession& session, const LibrarySettings& settings,
                                 const char* name) {
    DeviceOpenRecord record;
    record.modelSelector = 0;
    copyText(record.apiVersion, sizeof record.apiVersion, settings.apiVersion);
    copyText(record.dllVersion, sizeof record.dllVersion, settings.productVersion);
    for (const DiscoveredDevice& d : session.discovery()) {
        // The name field of a discovered device need not be terminated, so the comparison stops at
        // its size. The first matching Bluetooth entry wins.
        if (std::strncmp(d.name, name, sizeof d.name) == 0 &&
            (d.portType == kPortBluetooth || d.portType == kPortBluetoothLe)) {
            copyText(record.configuredPort, sizeof record.configuredPort,
                     std::string(d.portPath, strnlen(d.portPath, sizeof d.portPath)));
            break;
        }
    }
    copyText(record.deviceName, sizeof record.deviceName, name);
    return record;
}

// Closes a device still open when the library is unloaded. It must not block on the call lock:
// when an application thread holds it, the device is left to the operating system.
void closeAtUnload() {
    CallLockGuard lock(theApp());
    if (!lock.owns())
        return;
    // The wait bound is given to closeDevice, so that unloading cannot hang forever on the event
    // thread.
    ApiSession::current().closeDevice(kUnloadThreadWait);
}

// The shared shape of the device text reads: "ulDeviceID %lu", device check, link check, buffer.
template <typename Call>
uint32_t deviceTextCall(const char* function, uint32_t deviceId, char* buffer, Call call) {
    // The device ID is logged first, even when the checks then fail.
    return runEntry(function, [&]() -> EntryResult {
        ApiSession& s = ApiSession::current();
        entryLog(function, kSeverityComment, "ulDeviceID %lu", static_cast<unsigned long>(deviceId));
        if (const uint32_t code =
                firstFailure([&] { return checkDevice(s, deviceId); }, [&] { return checkLink(s); }))
            return code;
        // The buffer is tested only after the device and link checks, so a call on a closed device
        // reports the device error even with a null buffer.
        if (buffer == nullptr)
            return ERR_NULL_PARAMETER;
        // By now the device and link checks have passed, and s.device() is dereferenced on that
        // basis.
        return call(*s.device(), buffer);
    });
}
} // namespace

// The debug log is opened before logMachineFacts so that the machine facts can reach it, and both
// run before runEntry, so they happen even when the open later fails.
HX_EXPORT uint32_t PassThruOpen(const char* pName, uint32_t* pDeviceID) {
    CJ2534BridgeApp& app = theApp();
    app.openDebugLogIfConfigured();
    logMachineFacts();
    return runEntry("PassThruOpen()", [&]() -> EntryResult {
        constexpr const char* fn = "PassThruOpen()";
        ApiSession& s = ApiSession::current();
        if (pName == nullptr)
            return ERR_NULL_PARAMETER;
        // No device name is longer than an SDEVICE holds: a text without a terminator within that
        // length names no device, and nothing reads beyond it.
        if (strnlen(pName, HX_SDEVICE_NAME_SIZE) == HX_SDEVICE_NAME_SIZE) {
            entryLog(fn, kSeverityError, "pName longer than %d characters", HX_SDEVICE_NAME_SIZE - 1);
            return ERR_DEVICE_NOT_CONNECTED;
        }
        entryLog(fn, kSeverityComment, "pName %s", pName);
        if (!app.settingsLoaded()) {
            entryLog(fn, kSeverityError, "Registry not available or incorrect entries");
            setLastErrorText("Main : Registry not available or incorrect entries");
            return ERR_FAILED;
        }
        // A device that is already open in this session is never reopened. The caller learns
        // whether that existing device is still reachable: in use if its link is up, not connected
        // otherwise.
        if (s.device())
            return s.linkUp(true) ? ERR_DEVICE_IN_USE : ERR_DEVICE_NOT_CONNECTED;
        // Checking and setting the shared flag is one step: the claim either succeeds or another
        // process holds the device. Every failure below gives the claim back.
        std::string flagProblem;
        switch (s.claimOpenFlag(&flagProblem)) {
        case hx::platform::NamedLockFailure::None:
            break;
        case hx::platform::NamedLockFailure::HeldByAnother:
            return ERR_DEVICE_IN_USE;
        case hx::platform::NamedLockFailure::Unusable:
            // Not "Device is currently open.": nobody holds the device, the folder is unusable.
            entryLog(fn, kSeverityError, "%s", flagProblem.c_str());
            setLastErrorText("Main : %s", flagProblem.c_str());
            return ERR_FAILED;
        }
        // This guard is declared only after the claim succeeds, so an early return above never
        // releases a flag that this call did not take. When the lambda returns, the flag is given
        // back unless a device has been adopted into the session.
        struct ReleaseUnlessOpened {
            ApiSession& s;
            ~ReleaseUnlessOpened() {
                if (!s.device())
                    s.releaseOpenFlag();
            }
        } releaseOnFailure{s};
        // A null pDeviceID is found only after the flag has been claimed, and releaseOnFailure
        // then gives the claim back.
        if (pDeviceID == nullptr)
            return ERR_NULL_PARAMETER;
        std::unique_ptr<CDeviceBase> device = s.makeDevice();
        if (!device) {
            entryLog(fn, kSeverityError, "Device Pelt not created");
            setLastErrorText("Main : Device Pelt not created");
            return ERR_FAILED;
        }
        // The record is built before the scan check. A failed scan therefore still returns
        // ERR_DEVICE_NOT_CONNECTED without opening the device.
        const DeviceOpenRecord record = buildOpenRecord(s, app.settings(), pName);
        if (!s.scanDone() || s.scanCount() == 0) {
            entryLog(fn, kSeverityError, "No device detected");
            return ERR_DEVICE_NOT_CONNECTED;
        }
        // If vOpenDevice fails, the device object is destroyed with this scope and the open flag
        // is released by releaseOnFailure.
        if (const uint32_t code = device->vOpenDevice(&record); code != STATUS_NOERROR)
            return code;
        // After adoption, s.device() is set, so releaseOnFailure keeps the flag held.
        const uint32_t id = s.adoptOpenedDevice(std::move(device), app);
        *pDeviceID = id;
        // The unload hook is registered only once a device is open. PassThruClose removes it again
        // before closing.
        app.setCloseOnUnload(closeAtUnload);
        char firmware[HX_VERSION_TEXT_SIZE] = {};
        char dll[HX_VERSION_TEXT_SIZE] = {};
        char api[HX_VERSION_TEXT_SIZE] = {};
        // The versions are read only so that they are logged. The result code and the local
        // buffers are discarded.
        PassThruReadVersion(id, firmware, dll, api);
        return {STATUS_NOERROR, " *pulDeviceID=" + std::to_string(id)};
    });
}

HX_EXPORT uint32_t PassThruClose(uint32_t DeviceID) {
    entryLog("PassThruClose()", kSeverityData, "ulDeviceID=%u", DeviceID);
    return runEntry("PassThruClose()", [&]() -> EntryResult {
        ApiSession& s = ApiSession::current();
        // ID 0 is refused before checkDevice is asked.
        if (DeviceID == 0)
            return ERR_DEVICE_NOT_OPEN;
        if (const uint32_t code = checkDevice(s, DeviceID))
            return code;
        // The unload hook is cleared before the close, so that unloading afterwards does not try
        // to close the device a second time.
        theApp().clearCloseOnUnload();
        // The device is closed whatever the link state; the answer tells whether it was reachable.
        return s.closeDevice() ? STATUS_NOERROR : ERR_DEVICE_NOT_CONNECTED;
    });
}

HX_EXPORT uint32_t PassThruReadVersion(uint32_t DeviceID, char* pFirmwareVersion, char* pDllVersion,
                                       char* pApiVersion) {
    constexpr const char* fn = "PassThruReadVersion()";
    return runEntry(fn, [&]() -> EntryResult {
        ApiSession& s = ApiSession::current();
        if (const uint32_t code = firstFailure([&] { return checkDevice(s, DeviceID); },
                                               [&] { return checkOpened(s); }, [&] { return checkLink(s); }))
            return code;
        // Every pointer is checked before the device is called. The log line shows which of the
        // three was null.
        if (pFirmwareVersion == nullptr || pDllVersion == nullptr || pApiVersion == nullptr) {
            auto state = [](const char* p) { return p ? "OK" : "NULL"; };
            entryLog(fn, kSeverityError, "FMVer %s, DLLVer %s, APIVer %s", state(pFirmwareVersion),
                     state(pDllVersion), state(pApiVersion));
            return ERR_NULL_PARAMETER;
        }
        const uint32_t code = s.device()->vGetRevision(DeviceID, pFirmwareVersion, pDllVersion, pApiVersion);
        if (code == STATUS_NOERROR) {
            // After a successful device read, the DLL version the device gave is replaced with
            // this library's own text, terminator included.
            std::memcpy(pDllVersion, kDllVersionText, std::strlen(kDllVersionText) + 1);
            entryLog(fn, kSeverityComment, "Firmware version %s DLL version %s Api version %s",
                     pFirmwareVersion, pDllVersion, pApiVersion);
        }
        return code;
    });
}

HX_EXPORT uint32_t PassThruSetProgrammingVoltage(uint32_t DeviceID, RESOURCE_STRUCT ResourceStruct,
                                                 uint32_t Voltage) {
    constexpr const char* fn = "PassThruSetProgrammingVoltage()";
    return runEntry(fn, [&]() -> EntryResult {
        ApiSession& s = ApiSession::current();
        // The resource layout is checked before any device check. A bad connector or count
        // therefore gives ERR_PIN_INVALID even when no device is open.
        if (ResourceStruct.Connector != J1962_CONNECTOR || ResourceStruct.NumOfResources != 1)
            return ERR_PIN_INVALID;
        if (ResourceStruct.ResourceListPtr == nullptr)
            return ERR_NULL_PARAMETER;
        // Only the first resource entry is used as the pin, because the count has already been
        // forced to 1.
        const uint32_t pin = ResourceStruct.ResourceListPtr[0];
        entryLog(fn, kSeverityComment, "Device Id %lu Start Pin %lu Voltage %lu",
                 static_cast<unsigned long>(DeviceID), static_cast<unsigned long>(pin),
                 static_cast<unsigned long>(Voltage));
        if (const uint32_t code = firstFailure([&] { return checkDevice(s, DeviceID); },
                                               [&] { return checkOpened(s); }, [&] { return checkLink(s); }))
            return code;
        const uint32_t code = s.device()->vProgrammingVoltage(DeviceID, pin, Voltage);
        entryLog(fn, kSeverityComment, "End");
        return code;
    });
}

HX_EXPORT uint32_t PassThruReadZRSerialNum(uint32_t DeviceID, char* pSerial) {
    constexpr const char* fn = "PassThruReadZRSerialNum()";
    return deviceTextCall(fn, DeviceID, pSerial, [&](CDeviceBase& device, char* out) {
        const uint32_t code = device.vGetSerialNum(DeviceID, out);
        if (code == STATUS_NOERROR)
            entryLog(fn, kSeverityComment, "ZR Serial Number %s", out);
        return code;
    });
}

HX_EXPORT uint32_t PassThruReadZRString(uint32_t DeviceID, char* pText) {
    constexpr const char* fn = "PassThruReadZRString()";
    return deviceTextCall(fn, DeviceID, pText, [&](CDeviceBase& device, char* out) {
        const uint32_t code = device.vReadZRString(DeviceID, out);
        if (code == STATUS_NOERROR)
            entryLog(fn, kSeverityComment, "ZR String %s", out);
        return code;
    });
}

HX_EXPORT uint32_t PassThruWriteZRString(uint32_t DeviceID, char* pText) {
    return deviceTextCall("PassThruWriteZRString()", DeviceID, pText, [&](CDeviceBase& device, char* text) {
        return device.vWriteZRString(DeviceID, text);
    });
}

HX_EXPORT uint32_t PassThruReadHWVersion(uint32_t DeviceID, char* pVersion) {
    return deviceTextCall("PassThruReadHWVersion()", DeviceID, pVersion, [&](CDeviceBase& device, char* out) {
        return device.vGetHWVersion(DeviceID, out);
    });
}

HX_EXPORT uint32_t PassThruReadBLVersion(uint32_t DeviceID, char* pVersion) {
    return deviceTextCall("PassThruReadBLVersion()", DeviceID, pVersion, [&](CDeviceBase& device, char* out) {
        return device.vGetBLVersion(DeviceID, out);
    });
}

HX_EXPORT uint32_t PassThruReadSerialNum(uint32_t DeviceID, char* pSerial) {
    constexpr const char* fn = "PassThruReadSerialNum()";
    return runEntry(fn, [&]() -> EntryResult {
        entryLog(fn, kSeverityComment, "ulDeviceID %lu", static_cast<unsigned long>(DeviceID));
        char full[HX_VERSION_TEXT_SIZE] = {};
        // PassThruReadZRSerialNum performs the device and link checks and its own logging. Its
        // failure code is passed through unchanged.
        if (const uint32_t code = PassThruReadZRSerialNum(DeviceID, full))
            return code;
        // pSerial is checked only after the device read, so a device failure takes precedence over
        // a null buffer.
        if (pSerial == nullptr)
            return ERR_NULL_PARAMETER;
        // The device pads the number with leading zeros; the caller's 22-byte buffer gets the rest.
        const char* digits = full;
        // Skips the padding zeros. For example, "000123" leaves digits at "123".
        while (*digits == '0')
            ++digits;
        if (*digits != '\0') {
            // The copy is bounded to HX_SERIAL_TEXT_SIZE - 1 characters, and the terminator is
            // written after it.
            const size_t n = strnlen(digits, HX_SERIAL_TEXT_SIZE - 1);
            std::memcpy(pSerial, digits, n);
            pSerial[n] = '\0';
        }
        entryLog(fn, kSeverityComment, "Serial Number %s", digits);
        return STATUS_NOERROR;
    });
}
