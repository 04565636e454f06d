// CDeviceZelmo: device information and settings, each one system-manager control code or one
// analog operation.
#include <string>

#include "hx/passthru/device/device_zelmo.h"
#include "hx/passthru/last_error.h"
#include "hx/wire/analog.h"
#include "hx/wire/codes.h"
#include "hx/wire/sysmngr.h"

namespace hx::passthru {

namespace {

// Mode selectors for vDataStorage. A mode equal to neither value does nothing and returns
// STATUS_NOERROR once values is non-null.
constexpr uint32_t kDataStorageRead = 0x8007;
constexpr uint32_t kDataStorageWrite = 0x8008;
// Maximum wait for loggingMutex_ in vSetDataLogging.
constexpr std::chrono::milliseconds kLoggingLockWait{2000};

} // namespace

// A failed control code: the driver's result, the operation's last-error text, ERR_FAILED.
template <class CallT>
uint32_t controlFailed(CDeviceZelmo& device, const CallT& call, VniResult result, const char* lastError) {
    // Logs the driver code and sets the last-error text. The returned status is whatever
    // toJ2534Status maps the driver result to.
    device.Log(call.function(), kSeverityError, "VNI_Server_SysMngr_IO_Control returned 0x%02X",
               vniCode(result));
    setLastErrorText("%s", lastError);
    return call.returned(toJ2534Status(result));
}

VniResult CDeviceZelmo::controlCode(uint8_t code, wire::ByteView extra, wire::Bytes* reply) {
    // Without a driver, LinkDown is returned and nothing is sent.
    const auto driver = vni();
    if (!driver)
        return VniResult::LinkDown;
    const auto data = wire::controlRequest(code, extra);
    wire::Bytes answer;
    // The request goes to the system manager and waits up to kSysMngrTimeout for the matching
    // reply code.
    const VniResult result = driver->request(wire::cmd::kSysMngrIoControl, wire::cmd::kSysMngrIoControlReply,
                                             wire::kSystemManagerId, data, &answer, wire::kSysMngrTimeout);
    // The reply is moved out only on Ok and only when reply is non-null, so on failure *reply is
    // left as it was.
    if (result == VniResult::Ok && reply != nullptr)
        *reply = std::move(answer);
    return result;
}

VniResult CDeviceZelmo::readControlText(uint8_t code, char* out, size_t outSize, std::string* text) {
    wire::Bytes reply;
    const VniResult result = controlCode(code, {}, &reply);
    if (result != VniResult::Ok)
        return result;
    // At most outSize - 1 characters are taken, leaving room for the terminator, so outSize must
    // be at least 1. An unusable reply returns InvalidArgument and leaves out untouched.
    const auto value = wire::controlReplyText(code, reply, outSize - 1);
    if (!value) {
        Log("VNI_Server_SysMngr_IO_Control()", kSeverityError, "Invalid Output Length %d",
            static_cast<int>(reply.size()));
        return VniResult::InvalidArgument;
    }
    wire::copyText(out, outSize, *value);
    if (text != nullptr)
        *text = *value;
    return VniResult::Ok;
}

// Only the firmware version comes from the device. The DLL and API texts are copied from members,
// and each output is written up to kDeviceTextSize.
uint32_t CDeviceZelmo::vGetRevision(uint32_t, char* firmwareVersion, char* dllVersion, char* apiVersion) {
    const Call call = this->call("vGetRevision()");
    if (firmwareVersion == nullptr || dllVersion == nullptr || apiVersion == nullptr)
        return call.returned(ERR_NULL_PARAMETER);
    const VniResult r = readControlText(wire::ctl::kReadFwVersion, firmwareVersion, kDeviceTextSize);
    if (r != VniResult::Ok)
        return controlFailed(*this, call, r, "Device error in retrieving version information.");
    wire::copyText(dllVersion, kDeviceTextSize, dllVersion_);
    wire::copyText(apiVersion, kDeviceTextSize, apiVersion_);
    Log(call.function(), kSeverityComment, "GetRevisionPass");
    return call.returned(STATUS_NOERROR);
}

// The three text reads share one shape: control code, 80-character output, pass and failure texts.
uint32_t CDeviceZelmo::readTextOperation(const char* function, uint8_t code, char* out, const char* passText,
                                         const char* failText) {
    // Shared by vGetSerialNum, vGetBLVersion and vGetHWVersion. Only the control code and the log
    // and last-error texts differ.
    const Call call = this->call(function);
    if (out == nullptr)
        return call.returned(ERR_NULL_PARAMETER);
    const VniResult r = readControlText(code, out, kDeviceTextSize);
    if (r != VniResult::Ok)
        return controlFailed(*this, call, r, failText);
    Log(function, kSeverityComment, "%s", passText);
    return call.returned(STATUS_NOERROR);
}

uint32_t CDeviceZelmo::vGetSerialNum(uint32_t, char* serialNumber) {
    return readTextOperation("vGetSerialNum()", wire::ctl::kReadSerialNumber, serialNumber,
                             "GetSerialNumPass", "Device error in retrieving serial number.");
}

uint32_t CDeviceZelmo::vGetBLVersion(uint32_t, char* text) {
    return readTextOperation("vGetBLVersion()", wire::ctl::kReadBootVersion, text, "GetBLVersionPass",
                             "Device error in retrieving BL version.");
}

uint32_t CDeviceZelmo::vGetHWVersion(uint32_t, char* text) {
    return readTextOperation("vGetHWVersion()", wire::ctl::kReadHwVersion, text, "GetHWVersionPass",
                             "Device error in retrieving HW version.");
}

uint32_t CDeviceZelmo::vGetSelfTestErrorCode(uint8_t* count, uint8_t* codes) {
    const Call call = this->call("vGetSelfTestErrorCode()");
    const char* fn = call.function();
    if (count == nullptr || codes == nullptr)
        return call.returned(ERR_NULL_PARAMETER);
    // Refused without a device request when open_ is false.
    if (!open_.load())
        return call.returned(ERR_NO_CONNECTION_ESTABLISHED);
    wire::Bytes reply;
    const VniResult r = controlCode(wire::ctl::kReadSelfTestCodes, {}, &reply);
    if (r != VniResult::Ok)
        return controlFailed(*this, call, r, "Device error in retrieving self test codes.");
    if (reply.size() < 2) {
        Log(fn, kSeverityError, "Invalid Output Length %d", static_cast<int>(reply.size()));
        setLastErrorText("Invalid Output Length %d", static_cast<int>(reply.size()));
        return call.returned(ERR_FAILED);
    }
    // Never more codes than the reply holds.
    const size_t k = std::min<size_t>(reply[1], reply.size() - 2);
    *count = static_cast<uint8_t>(k);
    Log(fn, kSeverityComment, "GetSelfTestPass Num Error Code 0x%02X", *count);
    for (size_t i = 0; i < k; ++i) {
        codes[i] = reply[2 + i];
        Log(fn, kSeverityComment, "GetSelfTestPass Error Code %lu 0x%02X", static_cast<unsigned long>(i),
            codes[i]);
    }
    return call.returned(STATUS_NOERROR);
}

uint32_t CDeviceZelmo::vGetSelfTestErrorDesc(uint8_t code, char* text) {
    const Call call = this->call("vGetSelfTestErrorDesc()");
    const char* fn = call.function();
    if (text == nullptr)
        return call.returned(ERR_NULL_PARAMETER);
    if (!open_.load())
        return call.returned(ERR_NO_CONNECTION_ESTABLISHED);
    wire::Bytes reply;
    const VniResult r = controlCode(wire::ctl::kReadSelfTestDescription, {&code, 1}, &reply);
    if (r != VniResult::Ok)
        return controlFailed(*this, call, r, "Device error in retrieving self test description.");
    if (reply.size() < 2) {
        Log(fn, kSeverityError, "Invalid Output Length %d", static_cast<int>(reply.size()));
        setLastErrorText("Invalid Output Length %d", static_cast<int>(reply.size()));
        return call.returned(ERR_FAILED);
    }
    // The description starts after the first two reply bytes and is cut to kDeviceTextSize - 1
    // characters.
    const auto description = wire::readText(wire::ByteView(reply).subspan(2), kDeviceTextSize - 1);
    wire::copyText(text, kDeviceTextSize, description);
    Log(fn, kSeverityComment, "vGetSelfTestErrorDesc %s", text);
    return call.returned(STATUS_NOERROR);
}

uint32_t CDeviceZelmo::vReset() {
    const Call call = this->call("vReset()");
    // The result is only logged. vReset reports STATUS_NOERROR whatever the device answered.
    const VniResult r = controlCode(wire::ctl::kReset, {}, nullptr);
    Log(call.function(), kSeverityComment, "VNI_Server_SysMngr_IO_Control Reset returned 0x%02X", vniCode(r));
    return call.returned(STATUS_NOERROR);
}

uint32_t CDeviceZelmo::setFlag(const char* function, uint8_t code, uint8_t value, const char* passText,
                               const char* failText) {
    const Call call = this->call(function);
    // The flag goes to the device as a single byte after the control code.
    const VniResult r = controlCode(code, {&value, 1}, nullptr);
    if (r != VniResult::Ok)
        return controlFailed(*this, call, r, failText);
    Log(function, kSeverityComment, "%s", passText);
    return call.returned(STATUS_NOERROR);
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
    // This check comes before setFlag creates its Call, so the refusal is returned directly rather
    // than through call.returned.
    if (!open_.load())
        return ERR_NO_CONNECTION_ESTABLISHED;
    return setFlag("vPingBT()", wire::ctl::kPingBluetooth, on ? 1 : 0, "PingBTPass",
                   "Device error in ping bluetooth.");
}

uint32_t CDeviceZelmo::vBTDiscovery(bool on) {
    // Also requires usb_, unlike vPingBT.
    if (!open_.load() || !usb_.load())
        return ERR_NO_CONNECTION_ESTABLISHED;
    return setFlag("vBTDiscovery()", wire::ctl::kBluetoothDiscovery, on ? 1 : 0, "BTDiscoveryPass",
                   "Device error in bluetooth discovery.");
}

uint32_t CDeviceZelmo::vAVLSetting(bool on) {
    if (!open_.load() || !usb_.load())
        return ERR_NO_CONNECTION_ESTABLISHED;
    return setFlag("vAVLSetting()", wire::ctl::kAvlSetting, on ? 1 : 0, "AVLSettingPass",
                   "Device error in AVL setting.");
}

uint32_t CDeviceZelmo::vDataStorage(uint32_t mode, uint32_t* values, uint32_t count) {
    const Call call = this->call("vDataStorage()");
    const char* fn = call.function();
    // count values are read or written through values. The caller's array must hold at least count
    // entries.
    if (values == nullptr)
        return call.returned(ERR_NULL_PARAMETER);
    if (mode == kDataStorageRead) {
        wire::Bytes reply;
        const VniResult r = controlCode(wire::ctl::kReadDataStorage, {}, &reply);
        // The list is the text after the repeated code; the code alone is an empty list.
        std::optional<std::string> text;
        if (r == VniResult::Ok)
            text =
                reply.size() == 1 && reply[0] == wire::ctl::kReadDataStorage
                    ? std::optional<std::string>("")
                    : wire::controlReplyText(wire::ctl::kReadDataStorage, reply, wire::kMaxDataStorageText);
        if (!text) {
            // When the driver succeeded but the text was unusable, InvalidArgument's code is
            // logged instead of Ok.
            Log(fn, kSeverityError, "pStatus %02X",
                vniCode(r == VniResult::Ok ? VniResult::InvalidArgument : r));
            setLastErrorText("Device error in getting Data Storage.");
            return call.returned(ERR_FAILED);
        }
        if (!text->empty()) {
            // A part that does not parse reads as 0, so a damaged store can still be read and rewritten.
            const auto list = wire::readDataStorage(*text, count);
            for (uint32_t i = 0; i < count; ++i)
                values[i] = i < list.size() ? list[i] : 0;
            Log(fn, kSeverityComment, "pStatus %02X", 0u);
            return call.returned(STATUS_NOERROR);
        }
        // An empty store reads as zeros, and the device is given those zeros.
        Log(fn, kSeverityComment, "Data Storage is empty.");
        for (uint32_t i = 0; i < count; ++i)
            values[i] = 0;
        // Switching the mode makes the write block below store the zeros just produced.
        mode = kDataStorageWrite;
    }
    if (mode == kDataStorageWrite) {
        // The values are formatted as text and sent with a terminating zero byte.
        const auto text = wire::formatDataStorage({values, count});
        wire::Bytes extra(text.begin(), text.end());
        extra.push_back(0);
        const VniResult r = controlCode(wire::ctl::kWriteDataStorage, extra, nullptr);
        if (r != VniResult::Ok) {
            Log("SetDataStorage()", kSeverityError, "VNI_Server_SysMngr_IO_Control returned 0x%02X",
                vniCode(r));
            setLastErrorText("Device error in Setting Data Storage.");
            return call.returned(ERR_FAILED);
        }
    }
    return call.returned(STATUS_NOERROR);
}

uint32_t CDeviceZelmo::vProgrammingVoltage(uint32_t, uint32_t pin, uint32_t voltage) {
    static constexpr const char* kFn = "vProgrammingVoltage()";
    using wire::analog::kShortToGround;
    using wire::analog::kVoltageOff;
    const Call call = this->call(kFn);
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
        return call.returned(ERR_PIN_INVALID);
    }
    // Short to ground on pin 6 succeeds without any device request and without changing stored
    // state.
    if (pin == 6 && voltage == kShortToGround)
        return call.returned(STATUS_NOERROR);
    const auto refuseBattery = [&] {
        Log(kFn, kSeverityError, "Battery voltage for Pin %d is invalid", static_cast<int>(pin));
        return call.returned(ERR_NOT_SUPPORTED);
    };
    if (pin == 15) {
        // Pin 15 takes only off, or short to ground while pin 9 is not shorted.
        const bool allowed = voltage == kVoltageOff || (voltage == kShortToGround && pin9State_ != 1);
        if (!allowed)
            return refuseBattery();
    }
    if (pin == 9) {
        // Pin 9 cannot short while pin 15 is shorted or while pin 9 itself holds a voltage. It
        // cannot take a voltage while it is shorted.
        if (voltage == kShortToGround && (pin15State_ == 1 || pin9State_ == 3))
            return refuseBattery();
        if (voltage != kShortToGround && voltage != kVoltageOff && pin9State_ == 1)
            return refuseBattery();
    }
    if (pin != 15) {
        // Short to ground only exists for pins 9 and 15; elsewhere it reads as a value far too high.
        const bool shortHigh = voltage == kShortToGround && pin != 9;
        // For every pin but 15, values outside 5000 to 20000 are refused, except off and short to
        // ground on pin 9. Pin 12 at 12000 passes, while 25000 is refused as high.
        if (voltage < 5000) {
            Log(kFn, kSeverityError, "Battery voltage is Low");
            return call.returned(ERR_NOT_SUPPORTED);
        }
        if (shortHigh || (voltage > 20000 && voltage != kVoltageOff && voltage != kShortToGround)) {
            Log(kFn, kSeverityError, "Battery voltage is High");
            return call.returned(ERR_NOT_SUPPORTED);
        }
    }
    if (voltage != kVoltageOff && voltage != kShortToGround) {
        // Only one pin may hold a real voltage at a time. With pin 12 at 12000, asking for 8000 on
        // pin 13 fails, while changing pin 12 again is allowed.
        for (uint32_t other = 0; other < kPins; ++other) {
            const uint32_t held = pinVoltage_[other];
            if (other != pin && held != kVoltageOff && held != kShortToGround) {
                Log(kFn, kSeverityError, "Invalid Pin Usage");
                setLastErrorText("Invalid Pin Usage");
                return call.returned(ERR_PIN_INVALID);
            }
        }
    }
    const auto request = wire::encodeSetPinVoltage(static_cast<uint8_t>(pin), voltage);
    const auto timeout = wire::moduleCommandTimeout(wire::module::kAnalog, wire::modcmd::kInitialize,
                                                    wire::analog::kSetPinVoltage)
                             .value_or(std::chrono::milliseconds{1000});
    const auto driver = vni();
    const uint8_t module = analogModule_.load();
    // With no driver or no analog module (id 0), LinkDown is reported without sending anything.
    const VniResult r = driver && module != 0
                            ? driver->request(wire::modcmd::kInitialize, wire::modcmd::kInitialize + 1,
                                              module, request, nullptr, timeout)
                            : VniResult::LinkDown;
    if (r != VniResult::Ok) {
        Log(kFn, kSeverityError, "ProgrammingVoltageFail returned 0x%02X", vniCode(r));
        setLastErrorText("Device error in setting a programming voltage.");
        return call.returned(ERR_FAILED);
    }
    Log(kFn, kSeverityComment, "ProgrammingVoltagePass");
    // The held voltage and pin states change only after the device accepted the request.
    pinVoltage_[pin] = voltage;
    const uint32_t state = voltage == kShortToGround ? 1 : voltage == kVoltageOff ? 2 : 3;
    if (pin == 9)
        pin9State_ = state;
    if (pin == 15)
        pin15State_ = state;
    return call.returned(STATUS_NOERROR);
}

bool CDeviceZelmo::vSetDataLogging(bool on) {
    // When the lock is not obtained within 2000 ms, false is returned and dataLogging_ keeps its
    // value.
    if (!loggingMutex_.try_lock_for(kLoggingLockWait)) {
        Log("vSetDataLogging()", kSeverityError, "vSetDataLogging : Failed Synchronization");
        return false;
    }
    // Adopts the lock taken above so it is released on return.
    TimedLockHold hold(loggingMutex_, std::adopt_lock);
    // The device's logging receive paths belong to the protocol modules; the state is what
    // ConfigProtocol consults when a module is connected.
    dataLogging_ = on;
    return true;
}

} // namespace hx::passthru
