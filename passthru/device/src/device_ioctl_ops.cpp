// Protocol ioctls, K-line initialisations, J1939 address protection and the reads: what goes to
// the device and how each reply is checked before it reaches the caller's structures.
#include <algorithm>
#include <cstring>

#include "hx/passthru/device/device_ioctl_ops.h"
#include "hx/wire/codes.h"
#include "hx/wire/sysmngr.h"

namespace hx::passthru::devioctl {

namespace {

// The bytes of a byte array the caller passed; nullopt (with the status) when they cannot be read.
std::optional<wire::ByteView> bytesOf(const void* input, uint32_t* status) {
    // An empty array may have a null pointer; the view then has no bytes.
    const auto* array = static_cast<const SBYTE_ARRAY*>(input);
    if (array == nullptr || (array->NumOfBytes > 0 && array->BytePtr == nullptr)) {
        *status = ERR_NULL_PARAMETER;
        return std::nullopt;
    }
    return wire::ByteView(array->BytePtr, array->NumOfBytes);
}

// Works on a copy of the table. Clear sends code 5 with no table. Add (code 6) and delete (code 7)
// both send the whole table as it stands after the change.
ProtocolIoctlPlan pwmTable(const DeviceCopies& device, uint32_t ioctlId, const void* input) {
    ProtocolIoctlPlan p{true, STATUS_NOERROR, std::nullopt, device};
    auto& table = p.device.pwmTable;
    if (ioctlId == CLEAR_FUNCT_MSG_LOOKUP_TABLE) {
        table.clear();
        p.request = ioControl(Family::J1850Pwm, wire::Bytes{5});
        return p;
    }
    const auto bytes = bytesOf(input, &p.status);
    if (!bytes)
        return p;
    uint8_t code = 0;
    if (ioctlId == ADD_TO_FUNCT_MSG_LOOKUP_TABLE) {
        code = 6;
        // Bytes already in the table, including repeats within the same request, are skipped and
        // do not count against the capacity.
        for (const uint8_t b : *bytes) {
            if (std::find(table.begin(), table.end(), b) != table.end())
                continue;
            // The module holds 32 entries; a request that would not fit changes nothing.
            if (table.size() == kPwmTableCapacity) {
                p.status = ERR_EXCEEDED_LIMIT;
                return p;
            }
            table.push_back(b);
        }
    } else {
        code = 7;
        for (const uint8_t b : *bytes)
            table.erase(std::remove(table.begin(), table.end(), b), table.end());
    }
    wire::Bytes data{code};
    data.insert(data.end(), table.begin(), table.end());
    p.request = ioControl(Family::J1850Pwm, std::move(data));
    return p;
}

// Poll response sends code 2, a count byte and all bytes. Become-master sends code 3 with only the
// first byte; any further bytes are ignored.
ProtocolIoctlPlan gmUart(const DeviceCopies& device, uint32_t ioctlId, const void* input) {
    ProtocolIoctlPlan p{true, STATUS_NOERROR, std::nullopt, device};
    const auto bytes = bytesOf(input, &p.status);
    if (!bytes)
        return p;
    if (ioctlId == ioctlid::kGmUartPollResponse) {
        if (bytes->size() > 0xFF) { // the count travels in one byte
            p.status = ERR_EXCEEDED_LIMIT;
            return p;
        }
        wire::Bytes data{2, static_cast<uint8_t>(bytes->size())};
        data.insert(data.end(), bytes->begin(), bytes->end());
        p.request = ioControl(Family::GmUart, std::move(data));
        return p;
    }
    if (bytes->empty()) {
        p.status = ERR_INVALID_IOCTL_VALUE;
        return p;
    }
    p.request = ioControl(Family::GmUart, wire::Bytes{3, (*bytes)[0]});
    return p;
}

// Code 1 with a 32-bit rate, under the common module command.
ModuleRequest rateRequest(uint32_t rate) {
    wire::Bytes data{1};
    wire::putU32(data, rate);
    return ioControl(Family::SingleWireCan, std::move(data));
}

} // namespace

// The first field tells whether this family handles the ioctl; false leaves it to other handling,
// with the copies unchanged. Normal speed resends `swCurrentRate`, the rate last set through
// DataRate.
ProtocolIoctlPlan planProtocolIoctl(Family family, const DeviceCopies& device, uint32_t ioctlId,
                                    const void* input) {
    switch (family) {
    case Family::J1850Pwm:
        if (ioctlId == CLEAR_FUNCT_MSG_LOOKUP_TABLE || ioctlId == ADD_TO_FUNCT_MSG_LOOKUP_TABLE ||
            ioctlId == DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE)
            return pwmTable(device, ioctlId, input);
        break;
    case Family::GmUart:
        if (ioctlId == ioctlid::kGmUartPollResponse || ioctlId == ioctlid::kGmUartBecomeMaster)
            return gmUart(device, ioctlId, input);
        break;
    case Family::SingleWireCan:
        if (ioctlId == ioctlid::kSwCanHighSpeed)
            return {true, STATUS_NOERROR, rateRequest(device.swHighRate), device};
        if (ioctlId == ioctlid::kSwCanNormalSpeed)
            return {true, STATUS_NOERROR, rateRequest(device.swCurrentRate), device};
        break;
    default:
        break;
    }
    return {false, STATUS_NOERROR, std::nullopt, device};
}

// Both arrays must be readable and the input must hold at least one byte; the output may be empty.
uint32_t checkFiveBaudInit(const SBYTE_ARRAY* input, const SBYTE_ARRAY* output) {
    uint32_t status = STATUS_NOERROR;
    const auto bytes = bytesOf(input, &status);
    if (!bytes)
        return status;
    if (!bytesOf(output, &status))
        return status;
    // The first byte is the address the initialisation sends.
    return bytes->empty() ? ERR_INVALID_IOCTL_VALUE : STATUS_NOERROR;
}

ModuleRequest fiveBaudInitRequest(Family family, const SBYTE_ARRAY& input) {
    ModuleRequest r;
    r.command = family == Family::UartEchoByte ? wire::uebcmd::kFiveBaudInit : wire::modcmd::kFiveBaudInit;
    // Copies `NumOfBytes` bytes from `BytePtr`, so the input must already have passed
    // `checkFiveBaudInit`.
    r.data.assign(input.BytePtr, input.BytePtr + input.NumOfBytes);
    return r;
}

uint32_t storeFiveBaudReply(wire::ByteView reply, SBYTE_ARRAY* output) {
    // Copies as much as fits but reports the full reply length. For example a 3-byte reply into a
    // 2-byte buffer copies 2, sets `NumOfBytes` to 3 and returns `ERR_BUFFER_TOO_SMALL`.
    const size_t fits = std::min<size_t>(reply.size(), output->NumOfBytes);
    if (fits > 0)
        std::memcpy(output->BytePtr, reply.data(), fits);
    output->NumOfBytes = static_cast<uint32_t>(reply.size());
    return fits < reply.size() ? ERR_BUFFER_TOO_SMALL : STATUS_NOERROR;
}

uint32_t checkFastInit(const PASSTHRU_MSG* input, const PASSTHRU_MSG* output) {
    if (input == nullptr || output == nullptr)
        return ERR_NULL_PARAMETER;
    if ((input->DataSize > 0 && input->DataBuffer == nullptr) ||
        (output->DataBufferSize > 0 && output->DataBuffer == nullptr))
        return ERR_NULL_PARAMETER;
    // Rejects a message whose data size claims more than its own buffer holds.
    if (input->DataSize > input->DataBufferSize)
        return ERR_INVALID_MSG;
    return STATUS_NOERROR;
}

ModuleRequest fastInitRequest(const PASSTHRU_MSG& input) {
    ModuleRequest r;
    r.command = wire::modcmd::kFastInit;
    if (input.DataSize > 0)
        r.data.assign(input.DataBuffer, input.DataBuffer + input.DataSize);
    return r;
}

uint32_t storeFastInitReply(wire::ByteView reply, PASSTHRU_MSG* output) {
    if (reply.size() < kFastInitReplyHeader)
        return ERR_FAILED;
    const auto data = reply.subspan(kFastInitReplyHeader);
    // The timestamp is the 32-bit value at the start of the reply, inside the header.
    output->Timestamp = wire::getU32(reply, 0);
    // `DataSize` and `ExtraDataIndex` give the full data length even when the buffer is too small
    // for all of it.
    output->DataSize = static_cast<uint32_t>(data.size());
    output->ExtraDataIndex = output->DataSize;
    const size_t fits = std::min<size_t>(data.size(), output->DataBufferSize);
    if (fits > 0)
        std::memcpy(output->DataBuffer, data.data(), fits);
    return fits < data.size() ? ERR_BUFFER_TOO_SMALL : STATUS_NOERROR;
}

J1939Protect parseProtectJ1939(const void* input) {
    J1939Protect p;
    const auto bytes = bytesOf(input, &p.status);
    if (!bytes)
        return p;
    // Exactly one address byte followed by the full name; any other length is an invalid value.
    if (bytes->size() != 1 + p.name.size()) {
        p.status = ERR_INVALID_IOCTL_VALUE;
        return p;
    }
    p.address = (*bytes)[0];
    std::copy(bytes->begin() + 1, bytes->end(), p.name.begin());
    // An all-zero name means release of the address instead of a claim.
    p.release = std::all_of(p.name.begin(), p.name.end(), [](uint8_t b) { return b == 0; });
    return p;
}

ModuleRequest protectJ1939Request(const J1939Protect& p, const J1939Name& stored) {
    // A claim (code 8) sends the name the caller gave. A release (code 9) sends the stored name,
    // since the caller's is all zeros.
    wire::Bytes data{static_cast<uint8_t>(p.release ? 9 : 8), p.address};
    const J1939Name& name = p.release ? stored : p.name;
    data.insert(data.end(), name.begin(), name.end());
    return ioControl(Family::J1939, std::move(data));
}

// Three ioctls read the battery pin; wall jack and ignition read pins 21 and 1.
std::optional<uint8_t> voltagePin(uint32_t ioctlId) {
    switch (ioctlId) {
    case READ_PIN_VOLTAGE:
    case ioctlid::kReadProgVoltage:
    case ioctlid::kVoltageVehicle:
        return kBatteryPin;
    case ioctlid::kVoltageWallJack:
        return 21;
    case ioctlid::kVoltageIgnition:
        return 1;
    default:
        return std::nullopt;
    }
}

uint32_t programmingVoltagePin(const void* input, uint32_t* pin) {
    const auto* resource = static_cast<const RESOURCE_STRUCT*>(input);
    // A null pin list is refused even when the count is zero; only the first pin is used.
    if (resource == nullptr || resource->ResourceListPtr == nullptr)
        return ERR_NULL_PARAMETER;
    if (resource->NumOfResources == 0)
        return ERR_PIN_INVALID;
    *pin = resource->ResourceListPtr[0];
    return STATUS_NOERROR;
}

std::optional<uint32_t> parseTimestampReply(wire::ByteView reply) {
    // A valid reply has at least 5 bytes: the echoed timestamp command, then the 32-bit time at
    // offset 1.
    if (reply.size() < 5 || reply[0] != wire::ctl::kReadDeviceTimeStamp)
        return std::nullopt;
    return wire::getU32(reply, 1);
}

} // namespace hx::passthru::devioctl
