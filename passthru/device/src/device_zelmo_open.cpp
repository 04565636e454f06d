// CDeviceZelmo: discovery, the two open forms and close, over the router link and the VNI link.
#include <cstdlib>
#include <cstring>
#include <string>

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
    return std::string(field, strnlen(field, size));
}

// "COM" followed by a non-zero number names a Bluetooth serial port; anything else is a BLE name.
bool isBluetoothSerialPort(const std::string& port) {
    if (port.size() < 4 || port.compare(0, 3, "COM") != 0)
        return false;
    return std::strtoul(port.c_str() + 3, nullptr, 10) != 0;
}

milliseconds openTimeout(wire::PortType type) {
    return type == wire::PortType::Usb ? wire::kOpenUsbTimeout : wire::kOpenBluetoothTimeout;
}

} // namespace

uint32_t CDeviceZelmo::fail(const char* function, uint32_t code, const char* lastError) {
    // The links go first: closing them may store texts of its own, the cause must win.
    closeRouterLink();
    Log(function, kSeverityError, "%s", lastError);
    setLastErrorText("%s", lastError);
    Log(function, kSeverityError, "returned 0x%02X", code);
    return code;
}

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
    router_.reset();
    Log(function, kSeverityError, "%s", error);
    setLastErrorText("%s", error);
    Log(function, kSeverityError, "returned 0x%02X", static_cast<unsigned>(ERR_FAILED));
    return ERR_FAILED;
}

const char* CDeviceZelmo::discoverPorts(const char* function, uint8_t portTypeFilter, uint32_t modelSelector,
                                        wire::DiscoveryResult* found) {
    if (!router_->sendDiscovery(portTypeFilter, wire::kUsbProductIds[modelSelector]))
        return "Request Discovery Error.";
    std::optional<wire::DiscoveryResult> result;
    if (router_->waitDiscovery(wire::kDiscoveryTimeout, &result) != RouterLink::Wait::Arrived)
        return "Discovery Timeout.";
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
    vniPort_ = result.vniPort;
    usb_ = type == wire::PortType::Usb;
    return PortOpen::Opened;
}

uint32_t CDeviceZelmo::startVniLink(const char* function) {
    vni_ = std::make_unique<VniDriver>(linkLog("VNI_Driver"));
    const uint32_t result =
        vni_->open([this](uint8_t code, uint8_t source, wire::ByteView data,
                          wire::Bytes* reply) { return onVniMessage(code, source, data, reply); },
                   vniPort_);
    Log(function, result == kVniOk ? kSeverityComment : kSeverityError, "vni open returned 0x%02X", result);
    if (result != kVniOk) {
        Log(function, kSeverityError, "OpenDeviceFail returned 0x%02X", result);
        return fail(function, ERR_DEVICE_NOT_CONNECTED, "Can't open device.");
    }
    open_.store(true);
    return STATUS_NOERROR;
}

uint32_t CDeviceZelmo::registerClient(const char* function) {
    wire::Bytes reply;
    const auto timeout = usb_ ? wire::kRegisterUsbTimeout : wire::kRegisterBluetoothTimeout;
    const uint32_t result = vni_->request(wire::cmd::kClientRegister, wire::cmd::kClientRegisterReply,
                                          wire::kSystemManagerId, {}, &reply, timeout);
    if (result != kVniOk || reply.empty()) {
        Log(function, kSeverityError, "VNI_Client_Register returned 0x%02X", result);
        return fail(function, ERR_FAILED, "Device error in client connection.");
    }
    vni_->setClientId(reply[0]);
    Log(function, kSeverityComment, "client id 0x%02X", reply[0]);
    return STATUS_NOERROR;
}

uint32_t CDeviceZelmo::unregisterClient() {
    if (!vni_)
        return kVniLinkDown;
    const uint32_t result =
        vni_->request(wire::cmd::kServerUnregister, wire::cmd::kServerUnregisterReply, wire::kSystemManagerId,
                      {}, nullptr, milliseconds{0}, VniDriver::Wait::None);
    if (result == kVniOk)
        vni_->setClientId(wire::kUnassignedClientId);
    return result;
}

uint32_t CDeviceZelmo::openAnalogModule(const char* function, const char* failureFormat) {
    const uint8_t request[] = {wire::module::kAnalog, 0, 1};
    wire::Bytes reply;
    uint32_t result = vni_->request(wire::cmd::kServerOpen, wire::cmd::kServerOpenReply,
                                    wire::kSystemManagerId, request, &reply, wire::kServerOpenTimeout);
    if (result == kVniOk && (reply.empty() || reply[0] == 0))
        result = kVniInvalidArgument; // a module id of 0 addresses nothing
    if (result != kVniOk) {
        Log(function, kSeverityError, failureFormat, result);
        unregisterClient();
        return fail(function, ERR_FAILED, "Device error in connecting to programming voltage.");
    }
    analogModule_ = reply[0];
    return STATUS_NOERROR;
}

void CDeviceZelmo::setErrorLogTime(const char* function) {
    const auto now = platform::localTimeNow();
    const auto text =
        wire::formatErrorLogTime(now.month, now.day, now.year, now.hour, now.minute, now.second);
    wire::Bytes extra(text.begin(), text.end());
    extra.push_back(0);
    const uint32_t result = controlCode(wire::ctl::kSetErrorLogTime, extra, nullptr);
    Log(function, result == kVniOk ? kSeverityComment : kSeverityError,
        "VNI_Server_SysMngr_IO_Control Set Error Log Time returned 0x%02X", result);
}

void CDeviceZelmo::readErrorLog(const char* function) {
    std::string text;
    char scratch[1024];
    const uint32_t result = readControlText(wire::ctl::kReadErrorLog, scratch, sizeof scratch, &text);
    if (result == kVniOk)
        Log(function, kSeverityComment, "Hardware Error Log : %s", text.c_str());
    else
        Log(function, kSeverityError, "VNI_Server_SysMngr_IO_Control Read Error Log returned 0x%02X", result);
}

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
        f.out[0] = '\0';
        const uint32_t result = readControlText(f.code, f.out, 32);
        if (result == kVniOk)
            Log("vOpenDevice()", kSeverityComment, "%s %s", f.name, f.out);
        else
            Log("vOpenDevice()", kSeverityError, "VNI_Server_SysMngr_IO_Control %s returned 0x%02X", f.name,
                result);
    }
}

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

void CDeviceZelmo::keepVersions(const char* apiVersion, const char* dllVersion) {
    wire::copyText(apiVersion_, sizeof apiVersion_, fieldText(apiVersion, kDeviceRecordTextSize));
    wire::copyText(dllVersion_, sizeof dllVersion_, fieldText(dllVersion, kDeviceRecordTextSize));
}

void CDeviceZelmo::closeRouterLink() {
    static constexpr const char* kFn = "ClosePort()";
    if (vni_) {
        vni_->close();
        vni_.reset();
    }
    if (router_ && router_->isUp()) {
        if (!router_->sendClose()) {
            setLastErrorText("ERROR sending");
        } else {
            uint8_t status = 0;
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

uint32_t CDeviceZelmo::vOpenDevice(const DeviceOpenRecord* record) {
    static constexpr const char* kFn = "vOpenDevice()";
    Log(kFn, kSeverityComment, "Start");
    if (record == nullptr) {
        Log(kFn, kSeverityError, "returned 0x%02X", static_cast<unsigned>(ERR_NULL_PARAMETER));
        return ERR_NULL_PARAMETER;
    }
    if (open_.load()) {
        Log(kFn, kSeverityError, "returned 0x%02X", static_cast<unsigned>(ERR_DEVICE_IN_USE));
        return ERR_DEVICE_IN_USE;
    }
    if (record->modelSelector >= kModelWords.size())
        return fail(kFn, ERR_FAILED, "Invalid device model");
    if (!ensureRouterServer()) {
        Log(kFn, kSeverityError, "returned 0x%02X", static_cast<unsigned>(ERR_FAILED));
        return ERR_FAILED;
    }
    if (const uint32_t r = bringRouterLinkUp(kFn))
        return r;

    Log(kFn, kSeverityComment, "m_bAPI0500ScanDevice = false");
    wire::DiscoveryResult found;
    if (const char* error = discoverPorts(kFn, kPortUsb, record->modelSelector, &found))
        return fail(kFn, ERR_FAILED, error);

    // A USB device the engine finds wins over the Bluetooth device the application named.
    PortOpen outcome = PortOpen::Refused;
    uint32_t status = 0;
    if (!found.ports.empty())
        outcome = openPort(kFn, wire::PortType::Usb, kPortPrefix + found.ports.front().name, &status);
    if (outcome == PortOpen::Refused) {
        const std::string port = fieldText(record->configuredPort, kDeviceRecordTextSize);
        if (port.empty()) {
            Log(kFn, kSeverityError, "no USB device and no configured port");
        } else if (isBluetoothSerialPort(port)) {
            outcome = openPort(kFn, wire::PortType::Bluetooth, kPortPrefix + port, &status);
        } else {
            outcome = openPort(kFn, wire::PortType::BluetoothLe, port, &status);
        }
    }
    if (outcome == PortOpen::Failed)
        return fail(kFn, ERR_FAILED, "Open Timeout.");
    if (outcome == PortOpen::Refused) {
        Log(kFn, kSeverityError, "VNI_Device_Open returned 0x%02X", status);
        return fail(kFn, ERR_DEVICE_NOT_CONNECTED, "Can't open device.");
    }

    if (const uint32_t r = startVniLink(kFn))
        return r;
    if (const uint32_t r = registerClient(kFn))
        return r;
    keepVersions(record->apiVersion, record->dllVersion);
    connected_.store(true);
    clearSlots();

    setErrorLogTime(kFn);
    const uint8_t elmOpen = 0;
    const uint32_t elm = controlCode(wire::ctl::kSetElmMode, {&elmOpen, 1}, nullptr);
    Log(kFn, elm == kVniOk ? kSeverityComment : kSeverityError,
        "VNI_Server_SysMngr_IO_Control Set ELM Mode returned 0x%02X", elm);
    readVersionsAtOpen();
    if (const uint32_t r = readSelfTestAtOpen(kFn))
        return r;
    readErrorLog(kFn);
    if (const uint32_t r = openAnalogModule(kFn, "VNI_Server_Open Analog returned 0x%02X"))
        return r;
    Log(kFn, kSeverityComment, "returned 0x%02X", 0u);
    return STATUS_NOERROR;
}

uint32_t CDeviceZelmo::vOpenDevice(const DeviceLegacyOpenRecord* record) {
    static constexpr const char* kFn = "vOpenDevice()";
    Log(kFn, kSeverityComment, "0 (Initialize)");
    if (record == nullptr) {
        Log(kFn, kSeverityError, "returned 0x%02X", static_cast<unsigned>(ERR_NULL_PARAMETER));
        return ERR_NULL_PARAMETER;
    }
    if (open_.load()) {
        Log(kFn, kSeverityError, "returned 0x%02X", static_cast<unsigned>(ERR_DEVICE_IN_USE));
        return ERR_DEVICE_IN_USE;
    }
    if (!wire::isDevicePortType(static_cast<uint8_t>(record->portType)) || record->portType > 3)
        return fail(kFn, ERR_FAILED, "Invalid Comm Port");
    if (!ensureRouterServer()) {
        Log(kFn, kSeverityError, "returned 0x%02X", static_cast<unsigned>(ERR_FAILED));
        return ERR_FAILED;
    }
    Log(kFn, kSeverityComment, "1 (new VNI_Driver)");
    if (const uint32_t r = bringRouterLinkUp(kFn))
        return r;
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
    if (const uint32_t r = startVniLink(kFn))
        return r;
    Log(kFn, kSeverityComment, "4 (Register Client)");
    if (const uint32_t r = registerClient(kFn))
        return r;
    keepVersions(record->apiVersion, record->dllVersion);
    clearSlots();
    setErrorLogTime(kFn);
    Log(kFn, kSeverityComment, "5 (Read Error Log)");
    readErrorLog(kFn);
    Log(kFn, kSeverityComment, "6 (Open Programming Voltage)");
    if (const uint32_t r = openAnalogModule(kFn, "VNI_Server_Open Programming Voltage returned 0x%02X"))
        return r;
    connected_.store(true);
    Log(kFn, kSeverityComment, "returned 0x%02X", 0u);
    return STATUS_NOERROR;
}

uint32_t CDeviceZelmo::vCloseDevice() {
    static constexpr const char* kFn = "vCloseDevice()";
    Log(kFn, kSeverityComment, "Start");
    if (open_.load() && vni_) {
        if (analogModule_ != 0) {
            const uint8_t module = analogModule_;
            const uint32_t r =
                vni_->request(wire::cmd::kServerClose, wire::cmd::kServerCloseReply, wire::kSystemManagerId,
                              {&module, 1}, nullptr, wire::kServerCloseTimeout);
            Log(kFn, r == kVniOk ? kSeverityComment : kSeverityError,
                "VNI_Server_Close Analog returned 0x%02X", r);
        }
        const uint8_t elmClose = 1;
        const uint32_t elm = controlCode(wire::ctl::kSetElmMode, {&elmClose, 1}, nullptr);
        if (elm == kVniOk)
            Log(kFn, kSeverityComment, "VNI_Server_SysMngr_IO_Control Set ELM Mode returned success");
        else
            Log(kFn, kSeverityError, "VNI_Server_SysMngr_IO_Control Set ELM Mode returned 0x%02X", elm);
        const uint32_t un = unregisterClient();
        Log(kFn, un == kVniOk ? kSeverityComment : kSeverityError, "VNI_Server_Unregister returned 0x%02X",
            un);
    }
    if (router_ || vni_)
        closeRouterLink();
    Log(kFn, kSeverityComment, "CloseDevicePass returned 0x%02X", 0u);
    clearSlots();
    analogModule_ = 0;
    Log(kFn, kSeverityComment, "returned 0x%02X", 0u);
    return STATUS_NOERROR;
}

uint32_t CDeviceZelmo::vDiscoverDevices(uint32_t modelSelector, uint32_t portTypeFilter,
                                        std::vector<DiscoveredDevice>* devices) {
    static constexpr const char* kFn = "vDiscoverDevices()";
    Log(kFn, kSeverityComment, "Start");
    Log(kFn, kSeverityComment, "enType = %d", static_cast<int>(portTypeFilter));
    if (devices == nullptr) {
        Log(kFn, kSeverityError, "returned 0x%02X", static_cast<unsigned>(ERR_NULL_PARAMETER));
        return ERR_NULL_PARAMETER;
    }
    if (open_.load()) {
        Log(kFn, kSeverityError, "returned 0x%02X", static_cast<unsigned>(ERR_DEVICE_IN_USE));
        return ERR_DEVICE_IN_USE;
    }
    if (!ensureRouterServer()) {
        Log(kFn, kSeverityError, "returned 0x%02X", static_cast<unsigned>(ERR_FAILED));
        return ERR_FAILED;
    }
    devices->clear();
    if (portTypeFilter > kPortBluetoothLe)
        return fail(kFn, ERR_FAILED, "Invalid port type");
    if (modelSelector >= kModelWords.size())
        return fail(kFn, ERR_FAILED, "Invalid device model");
    if (const uint32_t r = bringRouterLinkUp(kFn))
        return r;
    wire::DiscoveryResult found;
    const char* error = discoverPorts(kFn, static_cast<uint8_t>(portTypeFilter), modelSelector, &found);
    closeRouterLink();
    if (error != nullptr)
        return fail(kFn, ERR_FAILED, error);
    if (found.ports.empty()) {
        Log(kFn, kSeverityComment, "No Devices Discovered");
        Log(kFn, kSeverityComment, "returned 0x%02X", 0u);
        return STATUS_NOERROR;
    }
    for (size_t i = 0; i < found.ports.size(); ++i) {
        const uint8_t rawType = i < found.rawTypes.size() ? found.rawTypes[i] : 0;
        if (!wire::isDevicePortType(rawType)) {
            devices->clear();
            return fail(kFn, ERR_FAILED, "Invalid discovered port type");
        }
        DiscoveredDevice entry;
        entry.portType = rawType;
        const std::string& port = found.ports[i].name;
        wire::copyText(entry.portPath, sizeof entry.portPath,
                       rawType == kPortBluetoothLe ? port : std::string(kPortPrefix) + port);

        DeviceLegacyOpenRecord record;
        record.portType = rawType;
        std::memcpy(record.portPath, entry.portPath, sizeof record.portPath);
        if (const uint32_t r = vOpenDevice(&record)) {
            if (rawType != kPortUsb) {
                Log(kFn, kSeverityComment, "skipping %s, it cannot be opened", entry.portPath);
                continue;
            }
            devices->clear();
            return r;
        }
        char serial[kDeviceTextSize] = {};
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
    Log(kFn, kSeverityComment, "returned 0x%02X", 0u);
    return STATUS_NOERROR;
}

} // namespace hx::passthru
