#include "iso_channels.h"

#include <cstdio>

namespace hx::diag {

namespace {
// The descriptor PassThruLogicalConnect takes for an ISO 15765 logical channel.
#pragma pack(push, 1)
struct IsoChannelDescriptor {
    uint32_t LocalTxFlags;
    uint32_t RemoteTxFlags;
    uint8_t LocalAddress[5];
    uint8_t RemoteAddress[5];
};
#pragma pack(pop)
static_assert(sizeof(IsoChannelDescriptor) == 18);

void putId(uint8_t* out, uint32_t id) {
    out[0] = static_cast<uint8_t>(id >> 24);
    out[1] = static_cast<uint8_t>(id >> 16);
    out[2] = static_cast<uint8_t>(id >> 8);
    out[3] = static_cast<uint8_t>(id);
}

uint32_t localTxFlags(const IsoAddressPair& pair) {
    return (pair.extendedIds ? CAN_29BIT_ID : 0) | (pair.address ? ISO15765_ADDR_TYPE : 0);
}

uint32_t remoteTxFlags(const IsoAddressPair& pair) {
    return localTxFlags(pair) | (pair.padding ? ISO15765_FRAME_PAD : 0);
}

uint32_t messageTxFlags(const IsoAddressPair& pair) {
    return remoteTxFlags(pair) | (pair.fd ? CAN_FD_FORMAT | CAN_FD_BRS : 0);
}
} // namespace

IsoChannels::~IsoChannels() {
    for (const Channel& c : channels_)
        api_.LogicalDisconnect(c.id);
}

int IsoChannels::add(const IsoAddressPair& pair) {
    IsoChannelDescriptor descriptor{};
    descriptor.LocalTxFlags = localTxFlags(pair);
    descriptor.RemoteTxFlags = remoteTxFlags(pair);
    putId(descriptor.LocalAddress, pair.response);
    putId(descriptor.RemoteAddress, pair.request);
    descriptor.LocalAddress[4] = descriptor.RemoteAddress[4] = pair.address.value_or(0);
    uint32_t id = 0;
    if (const uint32_t code =
            api_.LogicalConnect(session_.channelId(), kIso15765Logical, 0, &descriptor, &id))
        return failed(session_.library(), "PassThruLogicalConnect", code);
    channels_.push_back({id, pair});
    return kDone;
}

int IsoChannels::setConfig(uint32_t parameter, uint32_t value) {
    for (const Channel& c : channels_) {
        SCONFIG config{parameter, value};
        SCONFIG_LIST list{1, &config};
        if (const uint32_t code = api_.Ioctl(c.id, SET_CONFIG, &list, nullptr))
            return failed(session_.library(), "PassThruIoctl(SET_CONFIG)", code);
    }
    return kDone;
}

int IsoChannels::close() {
    int result = kDone;
    for (const Channel& c : channels_) {
        if (const uint32_t code = api_.LogicalDisconnect(c.id); code && result == kDone)
            result = failed(session_.library(), "PassThruLogicalDisconnect", code);
    }
    channels_.clear();
    return result;
}

bool IsoChannels::send(uint32_t to, std::span<const uint8_t> request) {
    if (channels_.empty())
        return false;
    const Channel* channel = &channels_.front();
    for (const Channel& c : channels_) {
        if (c.pair.request == to)
            channel = &c;
    }
    const size_t header = channel->pair.address ? 5 : 4;
    std::vector<uint8_t> bytes(header + request.size());
    putId(bytes.data(), to);
    if (channel->pair.address)
        bytes[4] = *channel->pair.address;
    std::copy(request.begin(), request.end(), bytes.begin() + static_cast<std::ptrdiff_t>(header));
    PASSTHRU_MSG message{};
    message.ProtocolID = kIso15765Logical;
    message.TxFlags = messageTxFlags(channel->pair);
    message.DataSize = static_cast<uint32_t>(bytes.size());
    message.DataBuffer = bytes.data();
    message.DataBufferSize = message.DataSize;
    uint32_t count = 1;
    if (const uint32_t code = api_.QueueMsgs(channel->id, &message, &count)) {
        failed(session_.library(), "PassThruQueueMsgs", code);
        return false;
    }
    return true;
}

bool IsoChannels::read(uint32_t channel, uint32_t wait) {
    for (;;) {
        PASSTHRU_MSG message{};
        message.ProtocolID = kIso15765Logical;
        message.DataBuffer = buffer_.data();
        message.DataBufferSize = kBufferBytes;
        uint32_t count = 1;
        const uint32_t code = api_.ReadMsgs(channel, &message, &count, wait);
        if (code == ERR_BUFFER_OVERFLOW)
            std::fputs("hx-diag: receive queue overflowed, older messages were lost\n", stderr);
        else if (code == ERR_BUFFER_EMPTY || code == ERR_TIMEOUT)
            return true;
        else if (code != STATUS_NOERROR) {
            failed(session_.library(), "PassThruReadMsgs", code);
            return false;
        }
        if (count == 0)
            return true;
        wait = 0; // drain what else is there
        const uint32_t size = std::min(message.DataSize, kBufferBytes);
        if (message.RxStatus & TX_INDICATION) {
            events_.push_back({TransportEvent::Kind::Sent, 0, {}});
            continue;
        }
        if ((message.RxStatus & TX_MSG_TYPE) || size < 4)
            continue; // an echo of our own request
        const uint32_t from =
            static_cast<uint32_t>(buffer_[0]) << 24 | buffer_[1] << 16 | buffer_[2] << 8 | buffer_[3];
        if (message.RxStatus & START_OF_MESSAGE) {
            events_.push_back({TransportEvent::Kind::FirstFrame, from, {}});
            continue;
        }
        const uint32_t header = (message.RxStatus & ISO15765_ADDR_TYPE) ? 5 : 4;
        if (size < header)
            continue;
        events_.push_back({TransportEvent::Kind::Message, from,
                           std::vector<uint8_t>(buffer_.begin() + header, buffer_.begin() + size)});
    }
}

std::optional<TransportEvent> IsoChannels::next(std::chrono::milliseconds wait) {
    if (events_.empty() && !channels_.empty()) {
        bool ok = true;
        if (channels_.size() == 1) {
            ok = read(channels_.front().id, static_cast<uint32_t>(wait.count()));
        } else {
            // Wait until any channel holds something, then read each.
            std::vector<uint32_t> ids;
            for (const Channel& c : channels_)
                ids.push_back(c.id);
            SCHANNELSET set{static_cast<uint32_t>(ids.size()), 1, ids.data()};
            const uint32_t code = api_.Select(&set, READABLE_TYPE, static_cast<uint32_t>(wait.count()));
            if (code != STATUS_NOERROR && code != ERR_TIMEOUT && code != ERR_BUFFER_EMPTY) {
                failed(session_.library(), "PassThruSelect", code);
                ok = false;
            }
            for (const Channel& c : channels_)
                ok = ok && read(c.id, 0);
        }
        if (!ok)
            return TransportEvent{TransportEvent::Kind::Failed, 0, {}};
    }
    if (events_.empty())
        return std::nullopt;
    TransportEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

} // namespace hx::diag
