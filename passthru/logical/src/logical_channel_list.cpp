#include "hx/passthru/logical/logical_channel_list.h"

#include <algorithm>
#include <cstdarg>
#include <string>

#include "hx/passthru/channels/channel_log.h"
#include "hx/passthru/debug_log.h"
#include "hx/passthru/device/device_base.h"

namespace hx::passthru {

namespace {
constexpr const char* kSource = "LogicalChannelList.cpp";
constexpr uint32_t kIdBytes = 4;
constexpr uint32_t kAddressKind = CAN_29BIT_ID | ISO15765_ADDR_TYPE;
constexpr uint32_t kLocalFlags[] = {0, ISO15765_ADDR_TYPE, CAN_29BIT_ID, CAN_29BIT_ID | ISO15765_ADDR_TYPE};
constexpr uint32_t kJ1939Ps = 0x800C;
constexpr uint32_t kJ1939First = 0x9700;
constexpr uint32_t kJ1939Last = 0x970B;

bool isJ1939(uint32_t logicalProtocol) {
    return logicalProtocol == kJ1939Ps || (logicalProtocol >= kJ1939First && logicalProtocol <= kJ1939Last);
}

bool localFlagsValid(uint32_t flags) {
    return std::find(std::begin(kLocalFlags), std::end(kLocalFlags), flags) != std::end(kLocalFlags);
}

// The remote side may also ask for frame padding.
bool remoteFlagsValid(uint32_t flags) {
    return localFlagsValid(flags & ~ISO15765_FRAME_PAD);
}

uint32_t addressLength(uint32_t txFlags) {
    return (txFlags & ISO15765_ADDR_TYPE) != 0 ? kIdBytes + 1 : kIdBytes;
}

bool sameAddress(uint32_t flagsA, const uint8_t* a, uint32_t flagsB, const unsigned char* b) {
    if ((flagsA & kAddressKind) != (flagsB & kAddressKind)) {
        return false;
    }
    return std::equal(a, a + addressLength(flagsA), b);
}

// A message of the given bytes, its own buffer alongside.
struct AddressMsg {
    std::array<uint8_t, 5> bytes{};
    PASSTHRU_MSG msg{};
    AddressMsg(uint32_t protocol, uint32_t txFlags, const unsigned char* data) {
        const uint32_t length = addressLength(txFlags);
        std::copy(data, data + length, bytes.begin());
        msg.ProtocolID = protocol;
        msg.TxFlags = txFlags;
        msg.DataSize = length;
        msg.DataBuffer = bytes.data();
        msg.DataBufferSize = length;
    }
};
} // namespace

CLogicalChannelList::CLogicalChannelList(const ChannelSetContext& context,
                                         DeviceChannelLookup deviceChannelOf)
    : context_(context), deviceChannelOf_(std::move(deviceChannelOf)) {}

CLogicalChannelList::~CLogicalChannelList() {
    const ChannelCallLog call({context_.log, kSource}, "CLogicalChannelList");
    for (Record& r : records_) {
        if (r.channelId == 0) {
            continue;
        }
        // Only while the logical channel still holds the device channel the filter was started on:
        // a channel freed before its parent may have handed its device channel to another channel.
        if (r.deviceFilterId != kNoDeviceFilter && context_.device != nullptr && deviceChannelOf_ &&
            deviceChannelOf_(r.channelId) == r.deviceChannel) {
            context_.device->vStopFilter(r.deviceChannel, r.deviceFilterId, 0);
        }
        r = Record{};
    }
    call.returned(STATUS_NOERROR);
}

void CLogicalChannelList::log(const char* function, uint32_t severity, const char* format, ...) const {
    va_list args;
    va_start(args, format);
    writeDebugV(context_.log, kSource, function, severity, format, args);
    va_end(args);
}

void CLogicalChannelList::logAddress(const char* function, const char* side, uint32_t txFlags,
                                     const unsigned char* address) const {
    log(function, kSeverityComment, "%s", side);
    log(function, kSeverityComment, "TxFlags is %x", txFlags);
    std::string text;
    for (uint32_t i = 0; i < addressLength(txFlags); ++i) {
        char item[4];
        std::snprintf(item, sizeof item, "%02X ", address[i]);
        text += item;
    }
    log(function, kSeverityComment, "%s", text.c_str());
}

CLogicalChannelList::Record* CLogicalChannelList::freeRecord() {
    for (Record& r : records_) {
        if (r.channelId == 0) {
            return &r;
        }
    }
    return nullptr;
}

CLogicalChannelList::Record* CLogicalChannelList::find(uint32_t channelId) {
    for (Record& r : records_) {
        if (channelId != 0 && r.channelId == channelId) {
            return &r;
        }
    }
    return nullptr;
}

bool CLogicalChannelList::clashes(const ISO15765_CHANNEL_DESCRIPTOR& d) const {
    for (const Record& r : records_) {
        if (r.channelId == 0 || isJ1939(r.logicalProtocol)) {
            continue;
        }
        if (sameAddress(r.localTxFlags, r.localAddress.data(), d.LocalTxFlags, d.LocalAddress) ||
            sameAddress(r.remoteTxFlags, r.remoteAddress.data(), d.RemoteTxFlags, d.RemoteAddress)) {
            return true;
        }
    }
    return false;
}

uint32_t CLogicalChannelList::createRecord(const ISO15765_CHANNEL_DESCRIPTOR* descriptor,
                                           uint32_t logicalProtocol, uint32_t channelId) {
    constexpr const char* fn = "CreateLogicalChannel()";
    const ChannelCallLog call({context_.log, kSource}, fn);
    log(fn, kSeverityComment, "ProtocolID is %d", static_cast<int>(logicalProtocol));
    if (channelId == 0) {
        return call.returned(ERR_INVALID_CHANNEL_ID);
    }
    if (isJ1939(logicalProtocol)) {
        Record* r = freeRecord();
        if (r == nullptr) {
            return call.returned(ERR_EXCEEDED_LIMIT);
        }
        *r = Record{};
        r->logicalProtocol = logicalProtocol;
        r->channelId = channelId;
        return call.returned(STATUS_NOERROR);
    }
    if (descriptor == nullptr) {
        return call.returned(ERR_NULL_PARAMETER);
    }
    const ISO15765_CHANNEL_DESCRIPTOR& d = *descriptor;
    logAddress(fn, "Local", d.LocalTxFlags, d.LocalAddress);
    logAddress(fn, "Remote", d.RemoteTxFlags, d.RemoteAddress);
    if (!localFlagsValid(d.LocalTxFlags) || !remoteFlagsValid(d.RemoteTxFlags)) {
        return call.returned(ERR_INVALID_FLAGS);
    }
    Record* r = freeRecord();
    if (r == nullptr) {
        return call.returned(ERR_EXCEEDED_LIMIT);
    }
    if (clashes(d)) {
        return logReturnedTo(context_.log, kSource, "StartFilter()", ERR_NOT_UNIQUE);
    }
    const uint32_t deviceChannel = deviceChannelOf_ ? deviceChannelOf_(channelId) : 0;
    if (context_.device == nullptr || deviceChannel == 0) {
        return call.returned(ERR_INVALID_CHANNEL_ID);
    }
    std::array<uint8_t, 5> ones;
    ones.fill(0xFF);
    const AddressMsg mask(logicalProtocol, d.LocalTxFlags, ones.data());
    const AddressMsg pattern(logicalProtocol, d.LocalTxFlags, d.LocalAddress);
    const AddressMsg flowControl(logicalProtocol, d.RemoteTxFlags, d.RemoteAddress);
    uint32_t filterId = kNoDeviceFilter;
    const uint32_t status = context_.device->vStartFilter(deviceChannel, FLOW_CONTROL_FILTER, &mask.msg,
                                                          &pattern.msg, &flowControl.msg, &filterId);
    if (status != STATUS_NOERROR) {
        return logReturnedTo(context_.log, kSource, "StartFilter()", status);
    }
    *r = Record{};
    r->logicalProtocol = logicalProtocol;
    r->channelId = channelId;
    r->deviceFilterId = filterId;
    r->deviceChannel = deviceChannel;
    r->localTxFlags = d.LocalTxFlags;
    r->remoteTxFlags = d.RemoteTxFlags;
    std::copy_n(d.LocalAddress, addressLength(d.LocalTxFlags), r->localAddress.begin());
    std::copy_n(d.RemoteAddress, addressLength(d.RemoteTxFlags), r->remoteAddress.begin());
    log(fn, kSeverityComment, "returned 0x%02X *ulChannelId=%lu", 0u, static_cast<unsigned long>(channelId));
    return STATUS_NOERROR;
}

uint32_t CLogicalChannelList::removeRecord(uint32_t channelId) {
    constexpr const char* fn = "DisconnectLogicalChannel()";
    const ChannelCallLog call({context_.log, kSource}, fn);
    log(fn, kSeverityData, "ulChannelId=%u", static_cast<unsigned>(channelId));
    Record* r = find(channelId);
    if (r == nullptr) {
        return call.returned(ERR_INVALID_CHANNEL_ID);
    }
    if (r->deviceFilterId != kNoDeviceFilter && context_.device != nullptr) {
        const uint32_t status = context_.device->vStopFilter(r->deviceChannel, r->deviceFilterId, 0);
        if (status != STATUS_NOERROR) {
            return call.returned(status); // the record stays
        }
    }
    *r = Record{};
    return call.returned(STATUS_NOERROR);
}

bool CLogicalChannelList::holds(uint32_t channelId) const {
    return channelId != 0 && std::any_of(records_.begin(), records_.end(),
                                         [&](const Record& r) { return r.channelId == channelId; });
}

uint32_t CLogicalChannelList::firstLogicalChannel() const {
    for (const Record& r : records_) {
        if (r.channelId != 0) {
            return r.channelId;
        }
    }
    return 0;
}

bool CLogicalChannelList::full() const {
    return std::none_of(records_.begin(), records_.end(), [](const Record& r) { return r.channelId == 0; });
}

uint32_t CLogicalChannelList::ioctl(uint32_t, void*, void*, uint32_t logicalChannelId) {
    return holds(logicalChannelId) ? ERR_NOT_SUPPORTED : ERR_INVALID_CHANNEL_ID;
}

} // namespace hx::passthru
