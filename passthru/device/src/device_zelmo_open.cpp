// CDeviceZelmo: discovery, the two open forms and close, over the router link and the VNI link.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "hx/passthru/device/device_zelmo.h"
#include "hx/passthru/device/router_server_client.h"
#include "hx/passthru/last_error.h"
#include "hx/platform/clock.h"
#include "hx/wire/codes.h"
#include "hx/wire/sysmngr.h"

namespace hx::passthru {

namespace {

using std::chrono::milliseconds;

// "\\.\" in front of a USB or Bluetooth port name.
constexpr const char* kPortPrefix = "\\\\.\\";

// Gives the word used in log lines and in discovered device names, such as "<model>-USB-<serial>".
// Any value other than USB or Bluetooth, out-of-range ones included, yields "BLE".
const char* portWord(uint32_t portType) {
    switch (portType) {
    case kPortUsb:
        return "USB";
    case kPortBluetooth:
        return "BT";
    default:
        return "BLE";
    }
}

// Bounded view of a fixed text field that may lack its terminator.
std::string fieldText(const char* field, size_t size) {
    // strnlen stops at the first NUL or at size, so a 16-byte field with no terminator gives 16
    // characters and nothing beyond it is read.
    return std::string(field, strnlen(field, size));
}

// "COM" followed by a non-zero number names a Bluetooth serial port; anything else is a BLE name.
bool isBluetoothSerialPort(const std::string& port) {
    // At least one character must follow "COM". strtoul reads the leading digits, so "COM7" gives
    // 7 and true, "COM7abc" also gives true, and "COM0" or "COMX" give 0 and count as BLE names.
    if (port.size() < 4 || port.compare(0, 3, "COM") != 0)
        return false;
    return std::strtoul(port.c_str() + 3, nullptr, 10) != 0;
}

// The configured port as the engine is to be asked for it. The port may be the path of a discovered
// Bluetooth device ("\\.\COM7"), which already carries the prefix: the name after it decides.
std::pair<wire::PortType, std::string> configuredPortRequest(const std::string& configured) {
    const std::string_view prefix(kPortPrefix);
    // Both "\\.\COM7" and "COM7" are tested by the same rule. A Bluetooth request re-adds the
    // prefix exactly once, while a BLE request keeps the configured text exactly as given, prefix
    // included.
    const std::string bare = configured.starts_with(prefix) ? configured.substr(prefix.size()) : configured;
    if (isBluetoothSerialPort(bare))
        return {wire::PortType::Bluetooth, std::string(prefix) + bare};
    return {wire::PortType::BluetoothLe, configured};
}

// Only USB has its own timeout; Bluetooth and BLE share the Bluetooth one.
milliseconds openTimeout(wire::PortType type) {
    return type == wire::PortType::Usb ? wire::kOpenUsbTimeout : wire::kOpenBluetoothTimeout;
}

} // namespace

// Common failure exit that returns code, so callers can write "return fail(...)". Unlike the Call
// form, it logs the "returned" line itself.
uint32_t CDeviceZelmo::fail(const char* function, uint32_t code, const char* lastError) {
    // The links go first: closing them may store texts of its own, the cause must win.
    closeRouterLink();
    Log(function, kSeverityError, "%s", lastError);
    setLastErrorText("%s", lastError);
    Log(function, kSeverityError, "returned 0x%02X", code);
    return code;
}

// Same as the other form, but the "returned" line comes from call.returned for methods that hold a
// Call.
uint32_t CDeviceZelmo::fail(const Call& call, uint32_t code, const char* lastError) {
    closeRouterLink();
    Log(call.function(), kSeverityError, "%s", lastError);
    setLastErrorText("%s", lastError);
    return call.returned(code);
}

// The router server client is one process-wide instance, started on the first open or discovery
// and reused after that. On a failed start it only stores the error text; no link exists yet to
// close.
bool CDeviceZelmo::ensureRouterServer() {
    auto& server = RouterServerClient::instance();
    if (server.isStarted())
        return true;
    Log("vOpenDevice()", kSeverityComment, "!IsInialized");
    if (server.start(linkLog("ZigbeeCom")))
        return true;
    Log("vOpenDevice()", kSeverityError, "ERROR Initialize.");
    setLastErrorText("ERROR Initialize");
    return false;
}

uint32_t CDeviceZelmo::bringRouterLinkUp(const char* function) {
    // Each call builds a fresh link. Any previous RouterLink is destroyed here, and its destructor
    // takes it down.
    router_ = std::make_unique<RouterLink>(linkLog("SerialThread"));
    const uint16_t port = RouterLink::configuredPort();
    Log("vOpenDevice()", kSeverityComment, "TCP Port %lu", static_cast<unsigned long>(port));
    const char* error = nullptr;
    switch (router_->up(port)) {
    case RouterLink::UpResult::Ok:
        return STATUS_NOERROR;
    case RouterLink::UpResult::NoConnection:
        error = "ERROR connecting socket";
        break;
    case RouterLink::UpResult::NoReader:
        error = "ERROR creating read thread";
        break;
    }
    // On either failure the link object is dropped, so router_ is null afterwards and later
    // teardown skips the router steps.
    router_.reset();
    Log(function, kSeverityError, "%s", error);
    setLastErrorText("%s", error);
    return ERR_FAILED;
}

// Returns nullptr on success and an error text otherwise, which callers hand to fail; it closes
// nothing itself. modelSelector indexes the product id table unchecked, so both callers
// range-check it against kModelWords first.
const char* CDeviceZelmo::discoverPorts(const char* function, uint8_t portTypeFilter, uint32_t modelSelector,
                                        wire::DiscoveryResult* found) {
    if (!router_->sendDiscovery(portTypeFilter, wire::kUsbProductIds[modelSelector]))
        return "Request Discovery Error.";
    std::optional<wire::DiscoveryResult> result;
    // A timeout and a link that went down both report "Discovery Timeout.".
    if (router_->waitDiscovery(wire::kDiscoveryTimeout, &result) != RouterLink::Wait::Arrived)
        return "Discovery Timeout.";
    // An empty result means a discovery frame arrived but did not parse, since handleFrame stores
    // parseDiscoveryResult's optional as it stands.
    if (!result) {
        Log(function, kSeverityError, "malformed discovery result dropped");
        return "Discovery Error.";
    }
    if (result->status != wire::kStatusSuccess) {
        Log(function, kSeverityError, "VNI_Discovery returned 0x%02X", result->status);
        return "Discovery Error.";
    }
    *found = std::move(*result);
    return nullptr;
}

// Has three outcomes. Failed means the request was not sent, or no reply came in time or the link
// went down, and status is left untouched. Refused sets status to the engine's code. Opened also
// records vniPort_ and usb_. The Refused case lets vOpenDevice fall back to the configured port.
CDeviceZelmo::PortOpen CDeviceZelmo::openPort(const char* function, wire::PortType type,
                                              const std::string& name, uint32_t* status) {
    Log(function, kSeverityComment, "open %s port %s", portWord(static_cast<uint32_t>(type)), name.c_str());
    if (!router_->sendOpen(type, name)) {
        Log(function, kSeverityError, "open request not sent");
        return PortOpen::Failed;
    }
    wire::OpenResult result;
    if (router_->waitOpen(openTimeout(type), &result) != RouterLink::Wait::Arrived) {
        Log(function, kSeverityError, "Open Timeout.");
        return PortOpen::Failed;
    }
    *status = result.status;
    if (result.status != wire::kStatusSuccess)
        return PortOpen::Refused;
    // vniPort_ is the port startVniLink opens the VNI driver on. usb_ picks the client-register
    // timeout.
    vniPort_ = result.vniPort;
    usb_ = type == wire::PortType::Usb;
    return PortOpen::Opened;
}

// The driver is published in vni_ under vniMutex_ before open is tried, so a failed open still
// lets fail's closeRouterLink find and close it. Every incoming VNI message is routed to
// onVniMessage. open_ is set only on success.
uint32_t CDeviceZelmo::startVniLink(const char* function) {
    auto driver = std::make_shared<VniDriver>(linkLog("VNI_Driver"));
    {
        platform::MutexLock lock(vniMutex_);
        vni_ = driver;
    }
    const VniResult result =
        driver->open([this](uint8_t code, uint8_t source, wire::ByteView data,
                            wire::Bytes* reply) { return onVniMessage(code, source, data, reply); },
                     vniPort_);
    Log(function, result == VniResult::Ok ? kSeverityComment : kSeverityError, "vni open returned 0x%02X",
        vniCode(result));
    if (result != VniResult::Ok) {
        Log(function, kSeverityError, "OpenDeviceFail returned 0x%02X", vniCode(result));
        return fail(function, ERR_DEVICE_NOT_CONNECTED, "Can't open device.");
    }
    open_.store(true);
    return STATUS_NOERROR;
}

// The timeout follows usb_, set by openPort or openVniLinkForTest. If the links were closed
// meanwhile, vni() is null and the result is LinkDown. An Ok result with an empty reply still
// counts as a failure, because the first reply byte is needed as the client id.
uint32_t CDeviceZelmo::registerClient(const char* function) {
    wire::Bytes reply;
    const auto timeout = usb_ ? wire::kRegisterUsbTimeout : wire::kRegisterBluetoothTimeout;
    const auto driver = vni();
    const VniResult result =
        driver ? driver->request(wire::cmd::kClientRegister, wire::cmd::kClientRegisterReply,
                                 wire::kSystemManagerId, {}, &reply, timeout)
               : VniResult::LinkDown;
    if (result != VniResult::Ok || reply.empty()) {
        Log(function, kSeverityError, "VNI_Client_Register returned 0x%02X", vniCode(result));
        return fail(function, ERR_FAILED, "Device error in client connection.");
    }
    driver->setClientId(reply[0]);
    Log(function, kSeverityComment, "client id 0x%02X", reply[0]);
    return STATUS_NOERROR;
}

// No reply buffer is passed and the wait mode is None with a zero timeout. The driver's client id
// goes back to unassigned only when the request reports Ok.
VniResult CDeviceZelmo::unregisterClient() {
    const auto driver = vni();
    if (!driver)
        return VniResult::LinkDown;
    const VniResult result =
        driver->request(wire::cmd::kServerUnregister, wire::cmd::kServerUnregisterReply,
                        wire::kSystemManagerId, {}, nullptr, milliseconds{0}, VniDriver::Wait::None);
    if (result == VniResult::Ok)
        driver->setClientId(wire::kUnassignedClientId);
    return result;
}

// The first reply byte becomes analogModule_, which vCloseDevice later closes. On failure the
// client is unregistered before fail tears the links down. failureFormat is used as the log format
// with the VNI code as its single argument.
uint32_t CDeviceZelmo::openAnalogModule(const char* function, const char* failureFormat) {
    const uint8_t request[] = {wire::module::kAnalog, 0, 1};
    wire::Bytes reply;
    const auto driver = vni();
    VniResult result =
        driver ? driver->request(wire::cmd::kServerOpen, wire::cmd::kServerOpenReply, wire::kSystemManagerId,
                                 request, &reply, wire::kServerOpenTimeout)
               : VniResult::LinkDown;
    // An Ok result with an empty reply or a zero id is turned into InvalidArgument. This sends it
    // down the failure path, so a successful open never stores 0 in analogModule_.
    if (result == VniResult::Ok && (reply.empty() || reply[0] == 0))
        result = VniResult::InvalidArgument; // a module id of 0 addresses nothing
    if (result != VniResult::Ok) {
        Log(function, kSeverityError, failureFormat, vniCode(result));
        unregisterClient();
        return fail(function, ERR_FAILED, "Device error in connecting to programming voltage.");
    }
    analogModule_ = reply[0];
    return STATUS_NOERROR;
}

// Sends the local time as NUL-terminated text. A failure is only logged and the open goes on.
void CDeviceZelmo::setErrorLogTime(const char* function) {
    const auto now = platform::localTimeNow();
    const auto text =
        wire::formatErrorLogTime(now.month, now.day, now.year, now.hour, now.minute, now.second);
    wire::Bytes extra(text.begin(), text.end());
    // The byte range of the string excludes its terminator, so the terminator is appended by hand.
    extra.push_back(0);
    const VniResult result = controlCode(wire::ctl::kSetErrorLogTime, extra, nullptr);
    Log(function, result == VniResult::Ok ? kSeverityComment : kSeverityError,
        "VNI_Server_SysMngr_IO_Control Set Error Log Time returned 0x%02X", vniCode(result));
}

// scratch is the 1024-byte working buffer for the read, and the text is only logged. A failure
// does not stop the open.
void CDeviceZelmo::readErrorLog(const char* function) {
    std::string text;
    char scratch[1024];
    const VniResult result = readControlText(wire::ctl::kReadErrorLog, scratch, sizeof scratch, &text);
    if (result == VniResult::Ok)
        Log(function, kSeverityComment, "Hardware Error Log : %s", text.c_str());
    else
        Log(function, kSeverityError, "VNI_Server_SysMngr_IO_Control Read Error Log returned 0x%02X",
            vniCode(result));
}

// Reads the boot, hardware and firmware texts into the member buffers in that order, passing 32 as
// each buffer's size. Failures are only logged.
void CDeviceZelmo::readVersionsAtOpen() {
    struct Field {
        uint8_t code;
        char* out;
        const char* name;
    };
    const Field fields[] = {{wire::ctl::kReadBootVersion, bootVersion_, "BL Version"},
                            {wire::ctl::kReadHwVersion, hardwareVersion_, "HW Version"},
                            {wire::ctl::kReadFwVersion, firmwareVersion_, "FW Version"}};
    for (const auto& f : fields) {
        // Clearing first makes a failed read leave an empty version rather than the text from an
        // earlier open.
        f.out[0] = '\0';
        const VniResult result = readControlText(f.code, f.out, 32);
        if (result == VniResult::Ok)
            Log("vOpenDevice()", kSeverityComment, "%s %s", f.name, f.out);
        else
            Log("vOpenDevice()", kSeverityError, "VNI_Server_SysMngr_IO_Control %s returned 0x%02X", f.name,
                vniCode(result));
    }
}

// If the list of codes cannot be read, the open goes on as if all passed. A listed code whose
// description cannot be read aborts the open through fail.
uint32_t CDeviceZelmo::readSelfTestAtOpen(const char* function) {
    uint8_t count = 0;
    uint8_t codes[kSelfTestCodeCapacity];
    if (vGetSelfTestErrorCode(&count, codes) != STATUS_NOERROR)
        return STATUS_NOERROR; // the codes are informational at open
    Log(function, kSeverityComment, "VNI_Server_SysMngr_IO_Control GetSelfTestPass Num Error Code 0x%02X",
        count);
    for (uint32_t i = 0; i < count; ++i) {
        char text[kDeviceTextSize];
        if (vGetSelfTestErrorDesc(codes[i], text) != STATUS_NOERROR)
            return fail(function, ERR_FAILED, "Device error in retrieving self test description.");
        Log(function, kSeverityComment, "Self test code 0x%02X : %s", codes[i], text);
    }
    return STATUS_NOERROR;
}

// Each record text is bounded to kDeviceRecordTextSize, then copied into the member buffer within
// that buffer's size.
void CDeviceZelmo::keepVersions(const char* apiVersion, const char* dllVersion) {
    wire::copyText(apiVersion_, sizeof apiVersion_, fieldText(apiVersion, kDeviceRecordTextSize));
    wire::copyText(dllVersion_, sizeof dllVersion_, fieldText(dllVersion, kDeviceRecordTextSize));
}

// Takes the link down without a close request to the engine. It does not touch the VNI driver or
// the open and connected flags.
void CDeviceZelmo::dropRouterLink() {
    if (router_)
        router_->down();
    router_.reset();
}

// Teardown order is VNI driver, then the engine close request and its wait, then the reader
// thread, then the flags. Each step checks its own object, so a call with nothing open only resets
// the flags.
void CDeviceZelmo::closeRouterLink() {
    static constexpr const char* kFn = "ClosePort()";
    std::shared_ptr<VniDriver> driver;
    {
        platform::MutexLock lock(vniMutex_);
        // Swapping under the lock makes vni() return null to other threads at once, while close
        // itself runs unlocked.
        driver.swap(vni_);
    }
    if (driver) {
        const VniResult closed = driver->close();
        // Only ReaderStuck is logged; other close results pass silently.
        if (closed == VniResult::ReaderStuck)
            Log(kFn, kSeverityError, "VNI_Driver Close returned 0x%02X", vniCode(closed));
    }
    if (router_ && router_->isUp()) {
        if (!router_->sendClose()) {
            // Errors here only set the last-error text. That is why fail stores its own cause
            // after calling this.
            setLastErrorText("ERROR sending");
        } else {
            uint8_t status = 0;
            // A LinkDown result from the wait is not reported; only a timeout is.
            const auto wait = router_->waitClose(wire::kCloseTimeout, &status);
            if (wait == RouterLink::Wait::TimedOut) {
                Log(kFn, kSeverityError, "ERROR Timeout.");
                setLastErrorText("ERROR timeout");
            }
        }
        LogWithSource("ZigbeeCom", kFn, kSeverityComment, "SerialThread dying");
        router_->down();
        LogWithSource("ZigbeeCom", kFn, kSeverityComment, "SerialThread dead");
    }
    router_.reset();
    open_.store(false);
    connected_.store(false);
    usb_ = false;
}

// Common tail of the opens after the port is open. fullOpen is true for the record open and the
// test path, and false for the legacy open. Full opens set connected_ before the slots are
// cleared, while the legacy open sets it only once the programming-voltage module is open. Every
// failing step has already called fail, so callers only pass r on.
uint32_t CDeviceZelmo::finishOpen(const char* function, const char* apiVersion, const char* dllVersion,
                                  bool fullOpen) {
    if (const uint32_t r = startVniLink(function))
        return r;
    if (!fullOpen)
        Log(function, kSeverityComment, "4 (Register Client)");
    if (const uint32_t r = registerClient(function))
        return r;
    keepVersions(apiVersion, dllVersion);
    if (fullOpen)
        connected_.store(true);
    clearSlots();
    setErrorLogTime(function);
    if (!fullOpen) {
        Log(function, kSeverityComment, "5 (Read Error Log)");
        readErrorLog(function);
        Log(function, kSeverityComment, "6 (Open Programming Voltage)");
        if (const uint32_t r =
                openAnalogModule(function, "VNI_Server_Open Programming Voltage returned 0x%02X"))
            return r;
        connected_.store(true);
        return STATUS_NOERROR;
    }
    // ELM mode is set to 0 here and to 1 in vCloseDevice. A failure is only logged.
    const uint8_t elmOpen = 0;
    const VniResult elm = controlCode(wire::ctl::kSetElmMode, {&elmOpen, 1}, nullptr);
    Log(function, elm == VniResult::Ok ? kSeverityComment : kSeverityError,
        "VNI_Server_SysMngr_IO_Control Set ELM Mode returned 0x%02X", vniCode(elm));
    readVersionsAtOpen();
    if (const uint32_t r = readSelfTestAtOpen(function))
        return r;
    readErrorLog(function);
    // The full open ends with the analog module, and its result is the open's result.
    return openAnalogModule(function, "VNI_Server_Open Analog returned 0x%02X");
}

// Skips the router server, discovery and port open. It takes the VNI port and transport directly,
// then runs the full tail with fixed version texts.
uint32_t CDeviceZelmo::openVniLinkForTest(uint16_t vniPort, bool overUsb) {
    static constexpr const char* kFn = "vOpenDevice()";
    if (open_.load())
        return ERR_DEVICE_IN_USE;
    vniPort_ = vniPort;
    usb_.store(overUsb);
    return finishOpen(kFn, "05.00", "test", true);
}

uint32_t CDeviceZelmo::vOpenDevice(const DeviceOpenRecord* record) {
    static constexpr const char* kFn = "vOpenDevice()";
    const Call call = this->call(kFn);
    if (record == nullptr)
        return call.returned(ERR_NULL_PARAMETER);
    if (open_.load())
        return call.returned(ERR_DEVICE_IN_USE);
    // Checked here because discoverPorts indexes the product id table with this value.
    if (record->modelSelector >= kModelWords.size())
        return fail(call, ERR_FAILED, "Invalid device model");
    // These two failures skip fail. ensureRouterServer and bringRouterLinkUp have already stored
    // their own error text.
    if (!ensureRouterServer())
        return call.returned(ERR_FAILED);
    if (bringRouterLinkUp(kFn) != STATUS_NOERROR)
        return call.returned(ERR_FAILED);

    Log(kFn, kSeverityComment, "m_bAPI0500ScanDevice = false");
    wire::DiscoveryResult found;
    if (const char* error = discoverPorts(kFn, kPortUsb, record->modelSelector, &found))
        return fail(call, ERR_FAILED, error);

    // A USB device the engine finds wins over the Bluetooth device the application named.
    PortOpen outcome = PortOpen::Refused;
    uint32_t status = 0;
    // outcome starts as Refused, so finding no USB port also falls back. Only the first USB port
    // found is tried.
    if (!found.ports.empty())
        outcome = openPort(kFn, wire::PortType::Usb, kPortPrefix + found.ports.front().name, &status);
    if (outcome == PortOpen::Refused) {
        const std::string port = fieldText(record->configuredPort, kDeviceRecordTextSize);
        // With no configured port, outcome stays Refused and the open ends with
        // ERR_DEVICE_NOT_CONNECTED. status is 0 unless the USB attempt set it.
        if (port.empty()) {
            Log(kFn, kSeverityError, "no USB device and no configured port");
        } else {
            const auto [type, name] = configuredPortRequest(port);
            outcome = openPort(kFn, type, name, &status);
        }
    }
    // No reply or a send failure maps to ERR_FAILED; an engine refusal maps to
    // ERR_DEVICE_NOT_CONNECTED.
    if (outcome == PortOpen::Failed)
        return fail(call, ERR_FAILED, "Open Timeout.");
    if (outcome == PortOpen::Refused) {
        Log(kFn, kSeverityError, "VNI_Device_Open returned 0x%02X", status);
        return fail(call, ERR_DEVICE_NOT_CONNECTED, "Can't open device.");
    }
    // Failures from here on have closed the links and logged their "returned" line.
    if (const uint32_t r = finishOpen(kFn, record->apiVersion, record->dllVersion, true))
        return r;
    return call.returned(STATUS_NOERROR);
}

// Takes the port type and path straight from the record, with no discovery, and logs numbered
// progress steps. vDiscoverDevices uses it to probe each discovered port, and its exits go through
// returnedFrom, not a Call.
uint32_t CDeviceZelmo::vOpenDevice(const DeviceLegacyOpenRecord* record) {
    static constexpr const char* kFn = "vOpenDevice()";
    Log(kFn, kSeverityComment, "0 (Initialize)");
    if (record == nullptr)
        return returnedFrom(kFn, ERR_NULL_PARAMETER);
    if (open_.load())
        return returnedFrom(kFn, ERR_DEVICE_IN_USE);
    // Both tests must pass: the byte must be a device port type and the value at most 3.
    if (!wire::isDevicePortType(static_cast<uint8_t>(record->portType)) || record->portType > 3)
        return fail(kFn, ERR_FAILED, "Invalid Comm Port");
    if (!ensureRouterServer())
        return returnedFrom(kFn, ERR_FAILED);
    Log(kFn, kSeverityComment, "1 (new VNI_Driver)");
    if (bringRouterLinkUp(kFn) != STATUS_NOERROR)
        return returnedFrom(kFn, ERR_FAILED);
    Log(kFn, kSeverityComment, "3 (Open Device)");
    const auto type = static_cast<wire::PortType>(record->portType);
    uint32_t status = 0;
    const auto outcome = openPort(kFn, type, fieldText(record->portPath, kDeviceRecordTextSize), &status);
    if (outcome == PortOpen::Failed)
        return fail(kFn, ERR_FAILED, "Open Timeout.");
    if (outcome == PortOpen::Refused) {
        Log(kFn, kSeverityError, "VNI_Device_Open returned 0x%02X", status);
        return fail(kFn, ERR_DEVICE_NOT_CONNECTED, "Can't open device.");
    }
    Log(kFn, kSeverityComment, "2 (VNI_Driver->Open)");
    if (const uint32_t r = finishOpen(kFn, record->apiVersion, record->dllVersion, false))
        return r;
    return returnedFrom(kFn, STATUS_NOERROR);
}

// When open, it closes any held analog module, sets ELM mode 1 and unregisters the client, only
// logging each failure. Then it tears the links down and clears the slots and module id. It
// returns STATUS_NOERROR in every case, even when nothing was open.
uint32_t CDeviceZelmo::vCloseDevice() {
    static constexpr const char* kFn = "vCloseDevice()";
    const Call call = this->call(kFn);
    if (const auto driver = vni(); open_.load() && driver) {
        if (const uint8_t module = analogModule_.load(); module != 0) {
            const VniResult r =
                driver->request(wire::cmd::kServerClose, wire::cmd::kServerCloseReply, wire::kSystemManagerId,
                                {&module, 1}, nullptr, wire::kServerCloseTimeout);
            Log(kFn, r == VniResult::Ok ? kSeverityComment : kSeverityError,
                "VNI_Server_Close Analog returned 0x%02X", vniCode(r));
        }
        const uint8_t elmClose = 1;
        const VniResult elm = controlCode(wire::ctl::kSetElmMode, {&elmClose, 1}, nullptr);
        if (elm == VniResult::Ok)
            Log(kFn, kSeverityComment, "VNI_Server_SysMngr_IO_Control Set ELM Mode returned success");
        else
            Log(kFn, kSeverityError, "VNI_Server_SysMngr_IO_Control Set ELM Mode returned 0x%02X",
                vniCode(elm));
        const VniResult un = unregisterClient();
        Log(kFn, un == VniResult::Ok ? kSeverityComment : kSeverityError,
            "VNI_Server_Unregister returned 0x%02X", vniCode(un));
    }
    // This also covers a half-open state where only the router link or only the VNI driver exists.
    if (router_ || vni())
        closeRouterLink();
    Log(kFn, kSeverityComment, "CloseDevicePass returned 0x%02X", 0u);
    clearSlots();
    analogModule_.store(0);
    return call.returned(STATUS_NOERROR);
}

// Discovery runs on a short-lived link. Each port found is then opened with the legacy open, its
// serial is read and it is closed again, giving names such as "<model>-BT-<serial>".
uint32_t CDeviceZelmo::vDiscoverDevices(uint32_t modelSelector, uint32_t portTypeFilter,
                                        std::vector<DiscoveredDevice>* devices) {
    static constexpr const char* kFn = "vDiscoverDevices()";
    const Call call = this->call(kFn);
    Log(kFn, kSeverityComment, "enType = %d", static_cast<int>(portTypeFilter));
    if (devices == nullptr)
        return call.returned(ERR_NULL_PARAMETER);
    if (open_.load())
        return call.returned(ERR_DEVICE_IN_USE);
    if (!ensureRouterServer())
        return call.returned(ERR_FAILED);
    // The caller's list is cleared only after the null, in-use and server checks, so those
    // failures leave it as it was.
    devices->clear();
    if (portTypeFilter > kPortBluetoothLe)
        return fail(call, ERR_FAILED, "Invalid port type");
    if (modelSelector >= kModelWords.size())
        return fail(call, ERR_FAILED, "Invalid device model");
    if (bringRouterLinkUp(kFn) != STATUS_NOERROR)
        return call.returned(ERR_FAILED);
    wire::DiscoveryResult found;
    const char* error = discoverPorts(kFn, static_cast<uint8_t>(portTypeFilter), modelSelector, &found);
    // The discovery connection ends with its result: no device was opened on it, so there is
    // nothing to ask the engine to close.
    dropRouterLink();
    if (error != nullptr)
        return fail(call, ERR_FAILED, error);
    if (found.ports.empty()) {
        Log(kFn, kSeverityComment, "No Devices Discovered");
        return call.returned(STATUS_NOERROR);
    }
    for (size_t i = 0; i < found.ports.size(); ++i) {
        // A port without a raw type counts as 0, which must pass isDevicePortType or the whole
        // discovery fails with an empty list.
        const uint8_t rawType = i < found.rawTypes.size() ? found.rawTypes[i] : 0;
        if (!wire::isDevicePortType(rawType)) {
            devices->clear();
            return fail(call, ERR_FAILED, "Invalid discovered port type");
        }
        DiscoveredDevice entry;
        entry.portType = rawType;
        const std::string& port = found.ports[i].name;
        // BLE names stay bare; USB and Bluetooth names get the "\\.\" prefix.
        wire::copyText(entry.portPath, sizeof entry.portPath,
                       rawType == kPortBluetoothLe ? port : std::string(kPortPrefix) + port);

        DeviceLegacyOpenRecord record;
        record.portType = rawType;
        std::memcpy(record.portPath, entry.portPath, sizeof record.portPath);
        // A non-USB port that will not open is skipped. A USB port that will not open aborts the
        // discovery with the open's code and an empty list.
        if (const uint32_t r = vOpenDevice(&record)) {
            if (rawType != kPortUsb) {
                Log(kFn, kSeverityComment, "skipping %s, it cannot be opened", entry.portPath);
                continue;
            }
            devices->clear();
            return r;
        }
        char serial[kDeviceTextSize] = {};
        // The serial is read before closing, and the device is closed whether or not the read
        // succeeded.
        const uint32_t r = vGetSerialNum(0, serial);
        vCloseDevice();
        if (r != STATUS_NOERROR) {
            devices->clear();
            return r;
        }
        const std::string name =
            std::string(kModelWords[modelSelector]) + "-" + portWord(rawType) + "-" + serial;
        wire::copyText(entry.name, sizeof entry.name, name);
        devices->push_back(entry);
    }
    return call.returned(STATUS_NOERROR);
}

} // namespace hx::passthru
