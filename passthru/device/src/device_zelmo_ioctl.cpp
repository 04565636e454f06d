// CDeviceZelmo::vIoctl: configuration changes and protocol ioctls on the slot's module, the
// K-line initialisations, J1939 address protection, voltage and time-stamp reads and the
// information queries. Every caller structure is checked before anything is sent, and every
// reply before it is read.
#include <cstdlib>
#include <string>

#include "hx/passthru/device/device_ioctl_info.h"
#include "hx/passthru/device/device_zelmo.h"
#include "hx/passthru/last_error.h"
#include "hx/wire/analog.h"
#include "hx/wire/codes.h"
#include "hx/wire/sysmngr.h"

namespace hx::passthru {

namespace {

using namespace devioctl;

// Function name stamped on every log entry these helpers write, so every ioctl path logs under the
// one name vIoctl().
constexpr const char* kFn = "vIoctl()";
// The last-error text set whenever a module command fails and finish turns the result into
// ERR_FAILED.
constexpr const char* kIoctlError = "Internal Ioctl Error.";
// Time-out handed to each analog pin request in readPin.
constexpr std::chrono::milliseconds kAnalogReadTimeout{1000};
// How long SET_CONFIG of the mixed-format parameter waits for the logging mutex before it gives up
// with ERR_FAILED.
constexpr std::chrono::milliseconds kLoggingLockWait{2000};
// Cap on the fast-init request bytes written to the log; a 20-byte message, for example, logs its
// first 14 bytes followed by "...".
constexpr size_t kLoggedDataBytes = 14;

// The end of every ioctl that sent a command: its result in the log, a failure as ERR_FAILED.
uint32_t finish(CDeviceZelmo& d, VniResult r) {
    if (r != VniResult::Ok) {
        d.Log(kFn, kSeverityError, "uiResult %02X", vniCode(r));
        setLastErrorText("%s", kIoctlError);
        return ERR_FAILED;
    }
    // Success logs the same line with code 0, so both outcomes share one log format.
    d.Log(kFn, kSeverityComment, "uiResult %02X", 0u);
    return STATUS_NOERROR;
}

// Forwards a planned ModuleRequest's command and data to the slot's module; reply stays null when
// the caller has no use for the answer.
VniResult send(CDeviceZelmo& d, uint32_t slot, const ModuleRequest& request, wire::Bytes* reply = nullptr) {
    return d.ioctlModuleCommand(slot, request.command, request.data, reply);
}

// Used when a pin parameter arrives on a slot whose protocol cannot take it: the parameter name
// goes into both the log and the last-error text.
uint32_t notConnected(CDeviceZelmo& d, const char* what) {
    d.Log(kFn, kSeverityError, "%s: Not connected to a protocol", what);
    setLastErrorText("%s: Not connected to a protocol", what);
    return ERR_INVALID_PROTOCOL_ID;
}

// The protocol ids on which J1939_PINS is accepted; any other protocol makes setConfig answer
// ERR_INVALID_PROTOCOL_ID.
bool takesJ1939Pins(uint32_t protocolId) {
    return protocolId == CAN_PS || protocolId == ISO15765_PS || protocolId == J1939_PS ||
           protocolId == TP2_0_PS || protocolId == FD_CAN_PS || protocolId == FD_ISO15765_PS;
}

// Families whose mixed-format change vIoctl makes under the logging lock.
bool isIso15765Module(Family f) {
    return f == Family::Iso15765 || f == Family::SingleWireIso15765 || f == Family::Iso15765Fd;
}

// The slot's family; None for a free slot.
Family familyOfSlot(CDeviceZelmo& d, uint32_t slot, CDeviceZelmo::SlotFacts* facts) {
    if (!d.ioctlSlotFacts(slot, facts))
        return Family::None;
    return familyOfModule(facts->moduleType);
}

// Pin parameters are routed to the physical-connection methods first, since they are legal before
// the module exists; every other parameter is planned from the state copies, sent when the plan
// carries a request, and committed only once the device has accepted it.
uint32_t setConfig(CDeviceZelmo& d, DeviceIoctlState& state, uint32_t slot, const SCONFIG* pair,
                   bool dataLogging) {
    // A null pair returns before anything is logged or looked up.
    if (pair == nullptr)
        return ERR_NULL_PARAMETER;
    CDeviceZelmo::SlotFacts facts;
    // known is false for a slot with no record; the pin cases then report "not connected" rather
    // than an invalid channel.
    const bool known = d.ioctlSlotFacts(slot, &facts);
    switch (pair->Parameter) {
    // J1962 pins are accepted only on a pin-selected slot.
    case param::kJ1962Pins:
        if (known && facts.pinSelected)
            return d.vMakePhysicalConnection(slot, pair->Parameter, pair->Value);
        return notConnected(d, "J1962_PINS");
    case param::kJ1939Pins:
        if (known && takesJ1939Pins(facts.protocolId))
            return d.vMakePhysicalConnectionJ1939(slot, pair->Parameter, pair->Value);
        return notConnected(d, "J1939_PINS");
    case param::kJ1708Pins:
        if (known && facts.protocolId == J1708_PS)
            return d.vMakePhysicalConnectionJ1708(slot, pair->Parameter, pair->Value);
        return notConnected(d, "J1708_PINS");
    default:
        break;
    }
    // Only non-pin parameters reach this log line.
    d.Log(kFn, kSeverityComment, "Set Config Parameter %lu Value %lu",
          static_cast<unsigned long>(pair->Parameter), static_cast<unsigned long>(pair->Value));
    // The unknown-slot check comes after the pin cases, so a pin parameter on an unknown slot gets
    // ERR_INVALID_PROTOCOL_ID instead of ERR_INVALID_CHANNEL_ID.
    if (!known)
        return ERR_INVALID_CHANNEL_ID;
    const Family family = familyOfModule(facts.moduleType);
    if (facts.moduleId == 0) {
        // A pin-selected slot before its pins: the module takes the rate when it is initialised.
        if (pair->Parameter == param::kDataRate)
            d.ioctlSetBaudRate(slot, pair->Value);
        // Any other parameter is accepted here without being stored or sent while the module does
        // not exist yet.
        return STATUS_NOERROR;
    }
    // The change lock keeps planning and committing together, so two changes cannot plan from the
    // same copies and then overwrite each other's commit.
    platform::MutexLock change(state.changeLock());
    // A slot without a flow-control handle is planned with handle 0.
    const ConfigContext context{family, d.ioctlFlowControlHandle(slot).value_or(0), dataLogging};
    // The plan yields new device-wide and slot J1939 copies plus an optional request; a parameter
    // that needs no device command carries no request but is still committed.
    const auto plan = planSetConfig(context, state.device(), state.j1939(slot), pair->Parameter, pair->Value);
    if (plan.request) {
        const VniResult r = send(d, slot, *plan.request);
        if (r != VniResult::Ok)
            return finish(d, r); // the copies keep the last accepted values
    }
    // The copies are committed only after the device accepted, so they keep matching what the
    // module holds.
    state.commit(slot, plan.device, plan.j1939);
    // The baud rate is recorded only after the commit, and only for the families recordsBaudRate
    // selects.
    if (pair->Parameter == param::kDataRate && recordsBaudRate(family))
        d.ioctlSetBaudRate(slot, pair->Value);
    return finish(d, VniResult::Ok);
}

// first is the plan vIoctl made outside the lock; an error there returns before the change lock is
// taken.
uint32_t protocolIoctl(CDeviceZelmo& d, DeviceIoctlState& state, uint32_t slot, Family family,
                       const ProtocolIoctlPlan& first, uint32_t ioctlId, const void* input) {
    if (first.status != STATUS_NOERROR)
        return first.status;
    platform::MutexLock change(state.changeLock());
    // Planned again under the change lock, from the copies no other change can move now.
    const auto plan = planProtocolIoctl(family, state.device(), ioctlId, input);
    if (plan.status != STATUS_NOERROR)
        return plan.status;
    // Each poll-response byte gets its own log line after the count: NumOfBytes 3, for example,
    // gives one count line and three byte lines.
    if (ioctlId == ioctlid::kGmUartPollResponse) {
        const auto* bytes = static_cast<const SBYTE_ARRAY*>(input);
        d.Log(kFn, kSeverityComment, "Set Poll Response Data Count %02X", bytes->NumOfBytes);
        for (uint32_t i = 0; i < bytes->NumOfBytes; ++i)
            d.Log(kFn, kSeverityComment, "Set Poll Response Data Byte %02X = %02X", i, bytes->BytePtr[i]);
    } else if (ioctlId == ioctlid::kGmUartBecomeMaster) {
        d.Log(kFn, kSeverityComment, "Become Master %02X", plan.request->data[1]);
    }
    if (plan.request) {
        const VniResult r = send(d, slot, *plan.request);
        if (r != VniResult::Ok)
            return finish(d, r);
    }
    // Protocol ioctls change only the device-wide copy; the slot's J1939 copy is handed back as it
    // stands.
    state.commit(slot, plan.device, state.j1939(slot));
    return finish(d, VniResult::Ok);
}

// The caller's arrays are checked first, so a bad structure returns before the slot is looked up
// or any command goes out.
uint32_t fiveBaudInit(CDeviceZelmo& d, uint32_t slot, void* input, void* output) {
    auto* in = static_cast<SBYTE_ARRAY*>(input);
    auto* out = static_cast<SBYTE_ARRAY*>(output);
    if (const uint32_t status = checkFiveBaudInit(in, out); status != STATUS_NOERROR)
        return status;
    CDeviceZelmo::SlotFacts facts;
    const Family family = familyOfSlot(d, slot, &facts);
    // Only these three families run the five-baud init; a free slot yields Family::None and so
    // ERR_NOT_SUPPORTED.
    if (family != Family::Iso9141 && family != Family::Iso14230 && family != Family::UartEchoByte)
        return ERR_NOT_SUPPORTED;
    d.Log(kFn, kSeverityComment, "Five Baud Init Value %02X", in->BytePtr[0]);
    wire::Bytes reply;
    // The request is laid out per family from the input array, and the module's answer lands in
    // reply.
    const VniResult r = send(d, slot, fiveBaudInitRequest(family, *in), &reply);
    if (r != VniResult::Ok)
        return finish(d, r);
    d.Log(kFn, kSeverityComment, "Five Baud Init Response Data Count %02X",
          static_cast<unsigned>(reply.size()));
    for (size_t i = 0; i < reply.size(); ++i)
        d.Log(kFn, kSeverityComment, "Five Baud Init Response Data Byte %02X = %02X",
              static_cast<unsigned>(i), reply[i]);
    // The reply has already been logged in full, so when it does not fit the caller's array the
    // log still holds every byte; this path returns without finish and so writes no result line.
    if (const uint32_t status = storeFiveBaudReply(reply, out); status != STATUS_NOERROR) {
        d.Log(kFn, kSeverityError, "Five Baud Init Response does not fit %lu bytes",
              static_cast<unsigned long>(out->NumOfBytes));
        return status;
    }
    return finish(d, VniResult::Ok);
}

// Follows the five-baud order: caller structures first, then the family (ISO 9141 and ISO 14230
// only), then the request.
uint32_t fastInit(CDeviceZelmo& d, uint32_t slot, void* input, void* output) {
    const auto* in = static_cast<const PASSTHRU_MSG*>(input);
    auto* out = static_cast<PASSTHRU_MSG*>(output);
    if (const uint32_t status = checkFastInit(in, out); status != STATUS_NOERROR)
        return status;
    CDeviceZelmo::SlotFacts facts;
    const Family family = familyOfSlot(d, slot, &facts);
    if (family != Family::Iso9141 && family != Family::Iso14230)
        return ERR_NOT_SUPPORTED;
    d.Log(kFn, kSeverityComment, "Fast Init Message Data Count %02X", in->DataSize);
    std::string bytes;
    // The loop stops at whichever is smaller, DataSize or 14.
    for (uint32_t i = 0; i < in->DataSize && i < kLoggedDataBytes; ++i)
        bytes += formatLogText("%02X ", in->DataBuffer[i]);
    if (in->DataSize > kLoggedDataBytes)
        bytes += "...";
    d.Log(kFn, kSeverityComment, "%s", bytes.c_str());
    wire::Bytes reply;
    VniResult r = send(d, slot, fastInitRequest(*in), &reply);
    // A reply shorter than the header becomes InvalidArgument, so it fails through finish as
    // ERR_FAILED with its result logged.
    if (r == VniResult::Ok && reply.size() < kFastInitReplyHeader) {
        d.Log(kFn, kSeverityError, "Invalid Output Length %d", static_cast<int>(reply.size()));
        r = VniResult::InvalidArgument;
    }
    if (r != VniResult::Ok)
        return finish(d, r);
    // The reply is stored first and out's fields are logged whatever the store returned; its
    // status is checked only afterwards.
    const uint32_t status = storeFastInitReply(reply, out);
    d.Log(kFn, kSeverityComment, "Fast Init Response Data Count %02X", out->DataSize);
    d.Log(kFn, kSeverityComment, "Fast Init Response ExtraDataIndex %02X", out->ExtraDataIndex);
    d.Log(kFn, kSeverityComment, "Fast Init Response TimeStamp %lu",
          static_cast<unsigned long>(out->Timestamp));
    if (status != STATUS_NOERROR) {
        d.Log(kFn, kSeverityError, "Fast Init Response does not fit %lu bytes",
              static_cast<unsigned long>(out->DataBufferSize));
        return status;
    }
    return finish(d, VniResult::Ok);
}

// Parses and checks the input, requires a J1939 slot, arms the address wait, sends the claim or
// release, records the new name in both tables, waits for the outcome and disarms the wait.
uint32_t protectJ1939Address(CDeviceZelmo& d, DeviceIoctlState& state, uint32_t slot, const void* input) {
    const auto p = parseProtectJ1939(input);
    if (p.status != STATUS_NOERROR)
        return p.status;
    CDeviceZelmo::SlotFacts facts;
    if (familyOfSlot(d, slot, &facts) != Family::J1939)
        return ERR_NOT_SUPPORTED;
    d.Log(kFn, kSeverityComment,
          p.release ? "Unprotect J1939 Address Value %02X" : "Protect J1939 Address Value %02X", p.address);
    // The name now recorded for this address: a release sends and waits on this name, a claim on
    // the caller's new one.
    const J1939Name stored = state.protectedName(slot, p.address);
    // The outcome may come before the reply: the event is reset before the request goes out.
    d.ioctlExpectJ1939Address(
        slot, CDeviceZelmo::J1939AddressWait{p.address, p.release ? stored : p.name, p.release});
    const VniResult r = send(d, slot, protectJ1939Request(p, stored));
    if (r != VniResult::Ok) {
        // The wait is disarmed on failure, so a later outcome is not matched against a request the
        // device refused.
        d.ioctlExpectJ1939Address(slot, std::nullopt);
        return finish(d, r);
    }
    // A release records an empty name, so the state copy and the device's table both forget the
    // address.
    const std::optional<J1939Name> kept = p.release ? std::nullopt : std::optional<J1939Name>(p.name);
    state.setProtectedName(slot, p.address, kept);
    d.ioctlProtectJ1939Name(slot, p.address, kept);
    d.ioctlWaitJ1939Address(slot, kAddressWait);
    // The wait is disarmed after waiting, whatever the wait produced.
    d.ioctlExpectJ1939Address(slot, std::nullopt);
    return finish(d, VniResult::Ok);
}

// One analog read; the reply must be exactly the 32-bit value.
VniResult readPin(CDeviceZelmo& d, uint8_t pin, uint32_t* value) {
    // Both the driver and an analog module id are needed; either one missing is reported as
    // LinkDown without anything being sent.
    const auto driver = d.vni();
    const uint8_t module = d.analogModuleId();
    if (!driver || module == 0)
        return VniResult::LinkDown;
    wire::Bytes reply;
    const VniResult r = driver->request(wire::modcmd::kInitialize, wire::modcmd::kInitialize + 1, module,
                                        wire::encodeReadPinVoltage(pin), &reply, kAnalogReadTimeout);
    if (r != VniResult::Ok)
        return r;
    // A reply of any other length is logged with its size and becomes InvalidArgument.
    const auto parsed = wire::parsePinVoltageReply(reply);
    if (!parsed) {
        d.Log(kFn, kSeverityError, "Invalid Output Length %d", static_cast<int>(reply.size()));
        return VniResult::InvalidArgument;
    }
    *value = *parsed;
    return VniResult::Ok;
}

// The pin comes from voltagePin for the ioctl id; READ_PROG_VOLTAGE replaces it with the caller's
// pin, which must be the battery pin.
uint32_t readVoltage(CDeviceZelmo& d, uint32_t ioctlId, const void* input, void* output) {
    auto* out = static_cast<uint32_t*>(output);
    if (out == nullptr)
        return ERR_NULL_PARAMETER;
    uint8_t pin = *voltagePin(ioctlId);
    if (ioctlId == ioctlid::kReadProgVoltage) {
        uint32_t asked = 0;
        if (const uint32_t status = programmingVoltagePin(input, &asked); status != STATUS_NOERROR)
            return status;
        if (asked != kBatteryPin) {
            d.Log(kFn, kSeverityError, "J1962 Pin = %ld Not Supported", static_cast<long>(asked));
            setLastErrorText("Invalid J1962 pin for reading voltage");
            return ERR_PIN_INVALID;
        }
        pin = static_cast<uint8_t>(asked);
    }
    uint32_t value = 0;
    const VniResult r = readPin(d, pin, &value);
    // On failure the log shows 0 and out is left untouched.
    const long shown = r == VniResult::Ok ? static_cast<long>(value) : 0;
    // One log wording per ioctl id; the default branch covers READ_PIN_VOLTAGE and the
    // programming-voltage read, which also show the pin.
    switch (ioctlId) {
    case ioctlid::kVoltageWallJack:
        d.Log(kFn, kSeverityComment, "VBattVoltageWallJack  = %ld, pStatus %02X", shown, vniCode(r));
        break;
    case ioctlid::kVoltageVehicle:
        d.Log(kFn, kSeverityComment, "VBattVoltagePowerVehicle  = %ld, pStatus %02X", shown, vniCode(r));
        break;
    case ioctlid::kVoltageIgnition:
        d.Log(kFn, kSeverityComment, "VIgnition  = %ld, pStatus %02X", shown, vniCode(r));
        break;
    default:
        d.Log(kFn, kSeverityComment, "J1962 Pin = %ld VBattVoltage  = %ld, pStatus %02X",
              static_cast<long>(pin), shown, vniCode(r));
        break;
    }
    if (r == VniResult::Ok)
        *out = value;
    return finish(d, r);
}

// Asks the system manager for the device time stamp; kTimestampMs divides it by 1000, so a stamp
// of 2500000 is returned as 2500.
uint32_t readTimestamp(CDeviceZelmo& d, uint32_t ioctlId, void* output) {
    auto* out = static_cast<uint32_t*>(output);
    if (out == nullptr)
        return ERR_NULL_PARAMETER;
    const auto driver = d.vni();
    wire::Bytes reply;
    // A missing driver takes the same path as a failed request, as LinkDown.
    VniResult r = driver ? driver->request(wire::cmd::kSysMngrIoControl, wire::cmd::kSysMngrIoControlReply,
                                           wire::kSystemManagerId,
                                           wire::controlRequest(wire::ctl::kReadDeviceTimeStamp), &reply,
                                           wire::kSysMngrTimeout)
                         : VniResult::LinkDown;
    // The stamp is parsed only after a successful request; a reply that does not parse becomes
    // InvalidArgument below.
    const auto stamp = r == VniResult::Ok ? parseTimestampReply(reply) : std::nullopt;
    if (r == VniResult::Ok && !stamp) {
        d.Log("GetTimestamp()", kSeverityError, "Invalid Output Length %d", static_cast<int>(reply.size()));
        r = VniResult::InvalidArgument;
    }
    d.Log("GetTimestamp()", kSeverityComment, "ulGetTimestamp  = %ld, pStatus %02X",
          static_cast<long>(stamp.value_or(0)), vniCode(r));
    // out is written only when a stamp was parsed.
    if (stamp)
        *out = ioctlId == ioctlid::kTimestampMs ? *stamp / 1000 : *stamp;
    return finish(d, r);
}

// Returns result.status in every case; the log and the last-error text are touched only when the
// result carries error text.
uint32_t infoRefused(CDeviceZelmo& d, const InfoResult& result) {
    if (result.error != nullptr) {
        d.Log(kFn, kSeverityError, "%s", result.error);
        setLastErrorText("%s", result.error);
    }
    return result.status;
}

// The serial number is read through a lambda that fillDeviceInfo calls, so the device is asked
// only if the fill needs it.
uint32_t deviceInfo(CDeviceZelmo& d, void* output) {
    const auto readSerial = [&d]() -> std::optional<uint32_t> {
        char text[kDeviceTextSize] = {};
        const uint32_t status = d.vGetSerialNum(0, text);
        char* end = nullptr;
        // The serial text is read as hexadecimal: "1A2B", for example, gives 6699; a failed call
        // or text with no leading hex digit (end == text) gives no value.
        const unsigned long value = std::strtoul(text, &end, 16);
        if (status != STATUS_NOERROR || end == text) {
            d.Log(kFn, kSeverityError, "GET_DEVICE_INFO nReturnType %02X", status);
            return std::nullopt;
        }
        return static_cast<uint32_t>(value);
    };
    const auto result = fillDeviceInfo(static_cast<SPARAM_LIST*>(output), readSerial);
    // Success returns without any log line.
    return result.status == STATUS_NOERROR ? STATUS_NOERROR : infoRefused(d, result);
}

} // namespace

// Fixed ioctl ids are handled in the switch; any other id goes to the protocol planner, and an id
// the planner does not handle returns STATUS_NOERROR.
uint32_t CDeviceZelmo::vIoctl(uint32_t channelIndex, uint32_t ioctlId, void* input, void* output) {
    const Call call = this->call(kFn);
    switch (ioctlId) {
    case SET_CONFIG: {
        const auto* pair = static_cast<const SCONFIG*>(input);
        SlotFacts facts;
        // Only the mixed-format parameter on an ISO 15765 family takes the logging lock; facts is
        // only a place for the slot lookup to write to.
        if (pair != nullptr && pair->Parameter == param::kCanMixedFormat &&
            isIso15765Module(familyOfSlot(*this, channelIndex, &facts))) {
            // The logging filters of an ISO 15765 module depend on the mixed format: sent under the
            // logging lock, with raw frames kept while data logging is on.
            if (!loggingMutex_.try_lock_for(kLoggingLockWait)) {
                Log(kFn, kSeverityError, "Failed Synchronization");
                setLastErrorText("%s", kIoctlError);
                return call.returned(ERR_FAILED);
            }
            // adopt_lock hands the mutex already held to hold, which releases it on every return
            // from this block.
            TimedLockHold hold(loggingMutex_, std::adopt_lock);
            return call.returned(setConfig(*this, ioctlState_, channelIndex, pair, dataLogging_));
        }
        // Every other parameter is planned with data logging off.
        return call.returned(setConfig(*this, ioctlState_, channelIndex, pair, false));
    }
    case GET_CONFIG:
        // The channels answer from their own copies.
        return call.returned(STATUS_NOERROR);
    case FIVE_BAUD_INIT:
        return call.returned(fiveBaudInit(*this, channelIndex, input, output));
    case FAST_INIT:
        return call.returned(fastInit(*this, channelIndex, input, output));
    case PROTECT_J1939_ADDR:
        return call.returned(protectJ1939Address(*this, ioctlState_, channelIndex, input));
    case READ_PIN_VOLTAGE:
    // Five voltage ids share readVoltage, which picks the pin and log wording from the id.
    case ioctlid::kReadProgVoltage:
    case ioctlid::kVoltageWallJack:
    case ioctlid::kVoltageVehicle:
    case ioctlid::kVoltageIgnition:
        return call.returned(readVoltage(*this, ioctlId, input, output));
    case ioctlid::kTimestampMs:
    case ioctlid::kTimestampUs:
        return call.returned(readTimestamp(*this, ioctlId, output));
    // The resource-info input and output are only checked; the check's status is what the caller
    // receives.
    case ioctlid::kGetResourceInfo: {
        const auto result =
            checkResourceInfo(static_cast<const uint32_t*>(input), static_cast<ResourceInfo*>(output));
        return call.returned(infoRefused(*this, result));
    }
    case GET_DEVICE_INFO:
        return call.returned(deviceInfo(*this, output));
    case GET_PROTOCOL_INFO: {
        const auto result =
            fillProtocolInfo(static_cast<const uint32_t*>(input), static_cast<SPARAM_LIST*>(output));
        return call.returned(infoRefused(*this, result));
    }
    // These ids are refused here, so they never reach the protocol planner.
    case HX_IOCTL_10000:
    case HX_IOCTL_10001:
    case HX_IOCTL_10006:
    case HX_IOCTL_10004:
    case HX_IOCTL_10005:
        return call.returned(ERR_NOT_SUPPORTED);
    default:
        break;
    }
    SlotFacts facts;
    const Family family = familyOfSlot(*this, channelIndex, &facts);
    // This first plan, made without the change lock, decides whether protocolIoctl runs;
    // protocolIoctl plans again under the lock.
    const auto plan = planProtocolIoctl(family, ioctlState_.device(), ioctlId, input);
    if (plan.handled)
        return call.returned(protocolIoctl(*this, ioctlState_, channelIndex, family, plan, ioctlId, input));
    return call.returned(STATUS_NOERROR);
}

} // namespace hx::passthru
