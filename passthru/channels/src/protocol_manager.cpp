/*
 * Keeps a table of open channels indexed by channel ID. Each entry owns a protocol object and
 * records its protocol ID. createChannel admits a physical channel only if the per-protocol count
 * limit and the conflict rules from resource_conflicts allow it. It then builds the object through
 * the factory, using a copy of the shared context pointed at the given device, and stores it under
 * the lowest free ID. deleteChannel and deleteAll empty entries, and the lookups answer only for
 * in-range IDs that hold a channel, while parentOf searches the open channels' logical lists.
 */
#include "hx/passthru/channels/protocol_manager.h"

#include <cstdarg>
#include <new>

#include "hx/passthru/channels/channel_log.h"

#include "hx/passthru/channels/resource_conflicts.h"
#include "hx/passthru/debug_log.h"
#include "hx/passthru/last_error.h"

namespace hx::passthru {

namespace {
// Source name given to every debug-log write made from this file.
constexpr const char* kSource = "ProtocolManager.cpp";
} // namespace

CProtocolManager::CProtocolManager(const ChannelContext& channelContext, const CChannelFactory& factory)
    : channelContext_(channelContext), factory_(factory) {}

// Any channels still open are destroyed here, between the Start and End log lines.
CProtocolManager::~CProtocolManager() {
    log("~CProtocolManager()", kSeverityComment, "Start");
    deleteAll();
    log("~CProtocolManager()", kSeverityComment, "End");
}

// Forwards a printf-style message to the context's debug log, tagged with this file's source name.
void CProtocolManager::log(const char* function, uint32_t severity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeDebugV(channelContext_.debugLog, kSource, function, severity, format, args);
    va_end(args);
}

// There are two checks in order. First, the count of open channels already using this protocol
// must stay below its limit; e.g. 0x8011 allows 2, so a third gives ERR_CHANNEL_IN_USE. Second,
// any open channel whose protocol conflicts with the new one gives ERR_INVALID_PROTOCOL_ID.
uint32_t CProtocolManager::checkPhysicalAdmission(uint32_t protocolId) const {
    uint32_t sameProtocol = 0;
    for (uint32_t id = kFirstChannelId; id <= kLastChannelId; ++id) {
        if (channels_[id] && protocols_[id] == protocolId) {
            ++sameProtocol;
        }
    }
    if (sameProtocol >= maxOpenChannels(protocolId)) {
        return ERR_CHANNEL_IN_USE;
    }
    for (uint32_t id = kFirstChannelId; id <= kLastChannelId; ++id) {
        if (channels_[id] && protocolsConflict(protocolId, protocols_[id])) {
            return ERR_INVALID_PROTOCOL_ID;
        }
    }
    return STATUS_NOERROR;
}

uint32_t CProtocolManager::createChannel(uint32_t protocolId, CDeviceBase* device, uint32_t* channelId,
                                         bool logical) {
    const ChannelCallLog call({channelContext_.debugLog, kSource}, "CreateProtocolObject()");
    if (channelId == nullptr) {
        return call.returned(ERR_NULL_PARAMETER);
    }
    // Logical channels skip admission entirely; only physical ones are counted and checked for
    // conflicts.
    if (!logical) {
        const uint32_t admission = checkPhysicalAdmission(protocolId);
        if (admission != STATUS_NOERROR) {
            return call.returned(admission);
        }
    }
    // The factory keeps separate creators for logical and physical channels; an unknown protocol
    // yields null and ERR_INVALID_PROTOCOL_ID.
    const ChannelCreator* creator = logical ? factory_.logical(protocolId) : factory_.physical(protocolId);
    if (creator == nullptr) {
        return call.returned(ERR_INVALID_PROTOCOL_ID);
    }

    // The shared context is copied so the device can be set for this channel alone without
    // changing channelContext_.
    ChannelContext context = channelContext_;
    context.device = device;
    std::unique_ptr<CProtocolBase> channel;
    // An allocation failure is handled like a creator returning null: both end in ERR_FAILED with
    // last-error text set.
    try {
        channel = (*creator)(context, protocolId);
    } catch (const std::bad_alloc&) {
        channel.reset();
    }
    if (!channel) {
        log(call.function(), kSeverityError, "Cannot create Protocol Object");
        setLastErrorText("Prot Manager : Cannot create Protocol Object");
        return call.returned(ERR_FAILED);
    }

    // Takes the lowest free ID and writes it to the caller only on success; with every slot full,
    // the new object is destroyed and ERR_FAILED returned.
    for (uint32_t id = kFirstChannelId; id <= kLastChannelId; ++id) {
        if (!channels_[id]) {
            channels_[id] = std::move(channel);
            protocols_[id] = protocolId;
            *channelId = id;
            return call.returned(STATUS_NOERROR);
        }
    }
    channel.reset();
    log(call.function(), kSeverityError, "Cannot create new channel");
    setLastErrorText("Prot Mansger : Cannot create new channel");
    return call.returned(ERR_FAILED);
}

uint32_t CProtocolManager::deleteChannel(uint32_t channelId) {
    const ChannelCallLog call({channelContext_.debugLog, kSource}, "DeleteProtocolObj(ChID)");
    if (!isValidChannel(channelId)) {
        return call.returned(ERR_INVALID_CHANNEL_ID);
    }
    // Out of the table first: nobody finds a channel that is being torn down.
    std::unique_ptr<CProtocolBase> channel = std::move(channels_[channelId]);
    // The protocol entry is cleared before the object is destroyed.
    protocols_[channelId] = 0;
    channel.reset();
    return call.returned(STATUS_NOERROR);
}

void CProtocolManager::deleteAll() {
    const ChannelCallLog call({channelContext_.debugLog, kSource}, "DeleteProtocolObj()");
    // Visits every ID, full or empty, so calling it again only re-clears empty slots.
    for (uint32_t id = kFirstChannelId; id <= kLastChannelId; ++id) {
        std::unique_ptr<CProtocolBase> channel = std::move(channels_[id]);
        protocols_[id] = 0;
        channel.reset();
    }
    log(call.function(), kSeverityComment, "End");
}

// The range test comes first so channels_ is never indexed outside
// kFirstChannelId..kLastChannelId.
bool CProtocolManager::isValidChannel(uint32_t channelId) const {
    return channelId >= kFirstChannelId && channelId <= kLastChannelId && channels_[channelId] != nullptr;
}

CProtocolBase* CProtocolManager::channel(uint32_t channelId) const {
    return isValidChannel(channelId) ? channels_[channelId].get() : nullptr;
}

uint32_t CProtocolManager::protocolOf(uint32_t channelId) const {
    return isValidChannel(channelId) ? protocols_[channelId] : 0;
}

// Returns the first open channel whose logical-channel list holds channelId, or 0 when channelId
// is 0 or no list holds it; channels without a list are skipped.
uint32_t CProtocolManager::parentOf(uint32_t channelId) const {
    if (channelId == 0) {
        return 0;
    }
    for (uint32_t id = kFirstChannelId; id <= kLastChannelId; ++id) {
        const ILogicalChannelList* list = channels_[id] ? channels_[id]->logicalChannels() : nullptr;
        if (list != nullptr && list->holds(channelId)) {
            return id;
        }
    }
    return 0;
}

} // namespace hx::passthru
