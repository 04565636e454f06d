// CDeviceZelmo: device information and settings, each one system-manager control code or one
// analog operation.
#include <string>

#include "hx/passthru/device/device_zelmo.h"
#include "hx/passthru/last_error.h"
#include "hx/wire/codes.h"
#include "hx/wire/sysmngr.h"

namespace hx::passthru {

namespace {

constexpr uint32_t kDataStorageRead = 0x8007;
constexpr uint32_t kDataStorageWrite = 0x8008;
constexpr std::chrono::milliseconds kLoggingLockWait{2000};

uint32_t failed(CDeviceZelmo& device, const char* function, uint32_t vniResult, const char* lastError) {
    device.Log(function, kSeverityError, "VNI_Server_SysMngr_IO_Control returned 0x%02X", vniResult);
    device.Log(function, kSeverityError, "returned 0x%02X", static_cast<unsigned>(ERR_FAILED));
    setLastErrorText("%s", lastError);
    return ERR_FAILED;
}

uint32_t returned(CDeviceZelmo& device, const char* function, uint32_t code) {
    device.Log(function, code == 0 ? kSeverityComment : kSeverityError, "returned 0x%02X", code);
    return code;
}

} // namespace

uint32_t CDeviceZelmo::controlCode(uint8_t code, wire::ByteView extra, wire::Bytes* reply) {
    if (!vni_)
        return kVniLinkDown;
    const auto data = wire::controlRequest(code, extra);
    wire::Bytes answer;
    const uint32_t result = vni_->request(wire::cmd::kSysMngrIoControl, wire::cmd::kSysMngrIoControlReply,
                                          wire::kSystemManagerId, data, &answer, wire::kSysMngrTimeout);
    if (result == kVniOk && reply != nullptr)
        *reply = std::move(answer);
    return result;
}

uint32_t CDeviceZelmo::readControlText(uint8_t code, char* out, size_t outSize, std::string* text) {
    wire::Bytes reply;
    const uint32_t result = controlCode(code, {}, &reply);
    if (result != kVniOk)
        return result;
    const auto value = wire::controlReplyText(code, reply, outSize - 1);
    if (!value) {
        Log("VNI_Server_SysMngr_IO_Control()", kSeverityError, "Invalid Output Length %d",
            static_cast<int>(reply.size()));
        return kVniInvalidArgument;
    }
    wire::copyText(out, outSize, *value);
    if (text != nullptr)
        *text = *value;
    return kVniOk;
}

uint32_t CDeviceZelmo::vGetRevision(uint32_t, char* firmwareVersion, char* dllVersion, char* apiVersion) {
    static constexpr const char* kFn = "vGetRevision()";
    Log(kFn, kSeverityComment, "Start");
    if (firmwareVersion == nullptr || dllVersion == nullptr || apiVersion == nullptr)
        return returned(*this, kFn, ERR_NULL_PARAMETER);
    const uint32_t r = readControlText(wire::ctl::kReadFwVersion, firmwareVersion, kDeviceTextSize);
    if (r != kVniOk)
        return failed(*this, kFn, r, "Device error in retrieving version information.");
    wire::copyText(dllVersion, kDeviceTextSize, dllVersion_);
    wire::copyText(apiVersion, kDeviceTextSize, apiVersion_);
    Log(kFn, kSeverityComment, "GetRevisionPass");
    return returned(*this, kFn, STATUS_NOERROR);
}

uint32_t CDeviceZelmo::vGetSerialNum(uint32_t, char* serialNumber) {
    static constexpr const char* kFn = "vGetSerialNum()";
    Log(kFn, kSeverityComment, "Start");
    if (serialNumber == nullptr)
        return returned(*this, kFn, ERR_NULL_PARAMETER);
    const uint32_t r = readControlText(wire::ctl::kReadSerialNumber, serialNumber, kDeviceTextSize);
    if (r != kVniOk)
        return failed(*this, kFn, r, "Device error in retrieving serial number.");
    Log(kFn, kSeverityComment, "GetSerialNumPass");
    return returned(*this, kFn, STATUS_NOERROR);
}

uint32_t CDeviceZelmo::vGetBLVersion(uint32_t, char* text) {
    static constexpr const char* kFn = "vGetBLVersion()";
    Log(kFn, kSeverityComment, "Start");
    if (text == nullptr)
        return returned(*this, kFn, ERR_NULL_PARAMETER);
    const uint32_t r = readControlText(wire::ctl::kReadBootVersion, text, kDeviceTextSize);
    if (r != kVniOk)
        return failed(*this, kFn, r, "Device error in retrieving BL version.");
    Log(kFn, kSeverityComment, "GetBLVersionPass");
    return returned(*this, kFn, STATUS_NOERROR);
}

uint32_t CDeviceZelmo::vGetHWVersion(uint32_t, char* text) {
    static constexpr const char* kFn = "vGetHWVersion()";
    Log(kFn, kSeverityComment, "Start");
    if (text == nullptr)
        return returned(*this, kFn, ERR_NULL_PARAMETER);
    const uint32_t r = readControlText(wire::ctl::kReadHwVersion, text, kDeviceTextSize);
    if (r != kVniOk)
        return failed(*this, kFn, r, "Device error in retrieving HW version.");
    Log(kFn, kSeverityComment, "GetHWVersionPass");
    return returned(*this, kFn, STATUS_NOERROR);
}

uint32_t CDeviceZelmo::vGetSelfTestErrorCode(uint8_t* count, uint8_t* codes) {
    static constexpr const char* kFn = "vGetSelfTestErrorCode()";
    Log(kFn, kSeverityComment, "Start");
    if (count == nullptr || codes == nullptr)
        return returned(*this, kFn, ERR_NULL_PARAMETER);
    if (!open_.load())
        return returned(*this, kFn, ERR_NO_CONNECTION_ESTABLISHED);
    wire::Bytes reply;
    const uint32_t r = controlCode(wire::ctl::kReadSelfTestCodes, {}, &reply);
    if (r != kVniOk)
        return failed(*this, kFn, r, "Device error in retrieving self test codes.");
    if (reply.size() < 2) {
        Log(kFn, kSeverityError, "Invalid Output Length %d", static_cast<int>(reply.size()));
        setLastErrorText("Invalid Output Length %d", static_cast<int>(reply.size()));
        return returned(*this, kFn, ERR_FAILED);
    }
    // Never more codes than the reply holds.
    const size_t k = std::min<size_t>(reply[1], reply.size() - 2);
    *count = static_cast<uint8_t>(k);
    Log(kFn, kSeverityComment, "GetSelfTestPass Num Error Code 0x%02X", *count);
    for (size_t i = 0; i < k; ++i) {
        codes[i] = reply[2 + i];
        Log(kFn, kSeverityComment, "GetSelfTestPass Error Code %lu 0x%02X", static_cast<unsigned long>(i),
            codes[i]);
    }
    return returned(*this, kFn, STATUS_NOERROR);
}

uint32_t CDeviceZelmo::vGetSelfTestErrorDesc(uint8_t code, char* text) {
    static constexpr const char* kFn = "vGetSelfTestErrorDesc()";
    Log(kFn, kSeverityComment, "Start");
    if (text == nullptr)
        return returned(*this, kFn, ERR_NULL_PARAMETER);
    if (!open_.load())
        return returned(*this, kFn, ERR_NO_CONNECTION_ESTABLISHED);
    wire::Bytes reply;
    const uint32_t r = controlCode(wire::ctl::kReadSelfTestDescription, {&code, 1}, &reply);
    if (r != kVniOk)
        return failed(*this, kFn, r, "Device error in retrieving self test description.");
    if (reply.size() < 2) {
        Log(kFn, kSeverityError, "Invalid Output Length %d", static_cast<int>(reply.size()));
        setLastErrorText("Invalid Output Length %d", static_cast<int>(reply.size()));
        return returned(*this, kFn, ERR_FAILED);
    }
    const auto description = wire::readText(wire::ByteView(reply).subspan(2), kDeviceTextSize - 1);
    wire::copyText(text, kDeviceTextSize, description);
    Log(kFn, kSeverityComment, "vGetSelfTestErrorDesc %s", text);
    return returned(*this, kFn, STATUS_NOERROR);
}

uint32_t CDeviceZelmo::vReset() {
    static constexpr const char* kFn = "vReset()";
    Log(kFn, kSeverityComment, "Start");
    const uint32_t r = controlCode(wire::ctl::kReset, {}, nullptr);
    Log(kFn, kSeverityComment, "VNI_Server_SysMngr_IO_Control Reset returned 0x%02X", r);
    return returned(*this, kFn, STATUS_NOERROR);
}

uint32_t CDeviceZelmo::setFlag(const char* function, uint8_t code, uint8_t value, const char* passText,
                               const char* failText) {
    Log(function, kSeverityComment, "Start");
    const uint32_t r = controlCode(code, {&value, 1}, nullptr);
    if (r != kVniOk)
        return failed(*this, function, r, failText);
    Log(function, kSeverityComment, "%s", passText);
    return returned(*this, function, STATUS_NOERROR);
}

uint32_t CDeviceZelmo::vSetSessionBluetoothDiscovery() {
    return setFlag("vSetSessionBluetoothDiscovery()", wire::ctl::kSessionBluetoothDiscovery, 1,
                   "SetSessionBluetoothPass", "Device error in set session bluetooth discovery.");
}

uint32_t CDeviceZelmo::vEnableBluetoothDiscovery() {
    return setFlag("vEnableBluetoothDiscovery()", wire::ctl::kBluetoothDiscovery, 1, "EnableBluetoothPass",
                   "Device error in enable bluetooth discovery.");
}

uint32_t CDeviceZelmo::vDisableBluetoothDiscovery() {
    return setFlag("vDisableBluetoothDiscovery()", wire::ctl::kBluetoothDiscovery, 0, "DisableBluetoothPass",
                   "Device error in disable bluetooth discovery.");
}

uint32_t CDeviceZelmo::vPingBT(bool on) {
    if (!open_.load())
        return ERR_NO_CONNECTION_ESTABLISHED;
    return setFlag("vPingBT()", wire::ctl::kPingBluetooth, on ? 1 : 0, "PingBTPass",
                   "Device error in ping bluetooth.");
}

uint32_t CDeviceZelmo::vBTDiscovery(bool on) {
    if (!open_.load() || !usb_)
        return ERR_NO_CONNECTION_ESTABLISHED;
    return setFlag("vBTDiscovery()", wire::ctl::kBluetoothDiscovery, on ? 1 : 0, "BTDiscoveryPass",
                   "Device error in bluetooth discovery.");
}

uint32_t CDeviceZelmo::vAVLSetting(bool on) {
    if (!open_.load() || !usb_)
        return ERR_NO_CONNECTION_ESTABLISHED;
    return setFlag("vAVLSetting()", wire::ctl::kAvlSetting, on ? 1 : 0, "AVLSettingPass",
                   "Device error in AVL setting.");
}

uint32_t CDeviceZelmo::vDataStorage(uint32_t mode, uint32_t* values, uint32_t count) {
    static constexpr const char* kFn = "vDataStorage()";
    Log(kFn, kSeverityComment, "Start");
    if (values == nullptr)
        return returned(*this, kFn, ERR_NULL_PARAMETER);
    if (mode == kDataStorageRead) {
        wire::Bytes reply;
        uint32_t r = controlCode(wire::ctl::kReadDataStorage, {}, &reply);
        std::optional<std::string> text;
        if (r == kVniOk) {
            // The list is text after the repeated code; an answer of the code alone is an empty list.
            text =
                reply.size() == 1 && reply[0] == wire::ctl::kReadDataStorage
                    ? std::optional<std::string>("")
                    : wire::controlReplyText(wire::ctl::kReadDataStorage, reply, wire::kMaxDataStorageText);
        }
        const auto list = text ? wire::parseDataStorage(*text, count) : std::nullopt;
        if (r != kVniOk || !list) {
            Log(kFn, kSeverityError, "pStatus %02X", r == kVniOk ? kVniInvalidArgument : r);
            setLastErrorText("Device error in getting Data Storage.");
            return returned(*this, kFn, ERR_FAILED);
        }
        if (!list->empty()) {
            for (uint32_t i = 0; i < count; ++i)
                values[i] = i < list->size() ? (*list)[i] : 0;
            Log(kFn, kSeverityComment, "pStatus %02X", 0u);
            return returned(*this, kFn, STATUS_NOERROR);
        }
        // An empty store reads as zeros, and the device is given those zeros.
        Log(kFn, kSeverityComment, "Data Storage is empty.");
        for (uint32_t i = 0; i < count; ++i)
            values[i] = 0;
        mode = kDataStorageWrite;
    }
    if (mode == kDataStorageWrite) {
        const auto text = wire::formatDataStorage({values, count});
        wire::Bytes extra(text.begin(), text.end());
        extra.push_back(0);
        const uint32_t r = controlCode(wire::ctl::kWriteDataStorage, extra, nullptr);
        if (r != kVniOk) {
            Log("SetDataStorage()", kSeverityError, "VNI_Server_SysMngr_IO_Control returned 0x%02X", r);
            setLastErrorText("Device error in Setting Data Storage.");
            return returned(*this, kFn, ERR_FAILED);
        }
        return returned(*this, kFn, STATUS_NOERROR);
    }
    return returned(*this, kFn, STATUS_NOERROR);
}

uint32_t CDeviceZelmo::vProgrammingVoltage(uint32_t, uint32_t pin, uint32_t voltage) {
    static constexpr const char* kFn = "vProgrammingVoltage()";
    using wire::analog::kShortToGround;
    using wire::analog::kVoltageOff;
    Log(kFn, kSeverityComment, "Start");
    switch (pin) {
    case 0:
    case 6:
    case 9:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        break;
    default:
        Log(kFn, kSeverityError, "Invalid pin number");
        setLastErrorText("Invalid pin number");
        return returned(*this, kFn, ERR_PIN_INVALID);
    }
    if (pin == 6 && voltage == kShortToGround)
        return returned(*this, kFn, STATUS_NOERROR);
    const auto refuseBattery = [&] {
        Log(kFn, kSeverityError, "Battery voltage for Pin %d is invalid", static_cast<int>(pin));
        return returned(*this, kFn, ERR_NOT_SUPPORTED);
    };
    if (pin == 15) {
        const bool allowed = voltage == kVoltageOff || (voltage == kShortToGround && pin9State_ != 1);
        if (!allowed)
            return refuseBattery();
    }
    if (pin == 9) {
        if (voltage == kShortToGround && (pin15State_ == 1 || pin9State_ == 3))
            return refuseBattery();
        if (voltage != kShortToGround && voltage != kVoltageOff && pin9State_ == 1)
            return refuseBattery();
    }
    if (pin != 15) {
        // Short to ground only exists for pins 9 and 15; elsewhere it reads as a value far too high.
        const bool shortHigh = voltage == kShortToGround && pin != 9;
        if (voltage < 5000) {
            Log(kFn, kSeverityError, "Battery voltage is Low");
            return returned(*this, kFn, ERR_NOT_SUPPORTED);
        }
        if (shortHigh || (voltage > 20000 && voltage != kVoltageOff && voltage != kShortToGround)) {
            Log(kFn, kSeverityError, "Battery voltage is High");
            return returned(*this, kFn, ERR_NOT_SUPPORTED);
        }
    }
    if (voltage != kVoltageOff && voltage != kShortToGround) {
        for (uint32_t other = 0; other < kPins; ++other) {
            const uint32_t held = pinVoltage_[other];
            if (other != pin && held != kVoltageOff && held != kShortToGround) {
                Log(kFn, kSeverityError, "Invalid Pin Usage");
                setLastErrorText("Invalid Pin Usage");
                return returned(*this, kFn, ERR_PIN_INVALID);
            }
        }
    }
    const uint8_t request[] = {wire::analog::kSetPinVoltage,        static_cast<uint8_t>(pin),
                               static_cast<uint8_t>(voltage >> 24), static_cast<uint8_t>(voltage >> 16),
                               static_cast<uint8_t>(voltage >> 8),  static_cast<uint8_t>(voltage)};
    const auto timeout = wire::moduleCommandTimeout(wire::module::kAnalog, wire::modcmd::kInitialize,
                                                    wire::analog::kSetPinVoltage)
                             .value_or(std::chrono::milliseconds{1000});
    const uint32_t r = vni_ ? vni_->request(wire::modcmd::kInitialize, wire::modcmd::kInitialize + 1,
                                            analogModule_, request, nullptr, timeout)
                            : static_cast<uint32_t>(kVniLinkDown);
    if (r != kVniOk || analogModule_ == 0) {
        Log(kFn, kSeverityError, "ProgrammingVoltageFail returned 0x%02X", r);
        setLastErrorText("Device error in setting a programming voltage.");
        return returned(*this, kFn, ERR_FAILED);
    }
    Log(kFn, kSeverityComment, "ProgrammingVoltagePass");
    pinVoltage_[pin] = voltage;
    const uint32_t state = voltage == kShortToGround ? 1 : voltage == kVoltageOff ? 2 : 3;
    if (pin == 9)
        pin9State_ = state;
    if (pin == 15)
        pin15State_ = state;
    return returned(*this, kFn, STATUS_NOERROR);
}

bool CDeviceZelmo::vSetDataLogging(bool on) {
    std::unique_lock lock(loggingMutex_, std::defer_lock);
    if (!lock.try_lock_for(kLoggingLockWait)) {
        Log("vSetDataLogging()", kSeverityError, "vSetDataLogging : Failed Synchronization");
        return false;
    }
    // The device's logging receive paths belong to the protocol modules; the state is what
    // ConfigProtocol consults when a module is connected.
    dataLogging_ = on;
    return true;
}

} // namespace hx::passthru
