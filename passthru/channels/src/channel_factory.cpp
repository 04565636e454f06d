/*
 * Keeps two maps from protocol ID to channel creator, one for physical and one for logical
 * channels. Registering an ID again replaces its creator, and a lookup yields a pointer to the
 * stored creator, or null when the ID has none or its creator is empty.
 */
#include "hx/passthru/channels/channel_factory.h"

namespace hx::passthru {

void CChannelFactory::registerPhysical(uint32_t protocolId, ChannelCreator creator) {
    physical_[protocolId] = std::move(creator);
}

void CChannelFactory::registerLogical(uint32_t protocolId, ChannelCreator creator) {
    logical_[protocolId] = std::move(creator);
}

// Covers first to last inclusive, and each ID in the range gets its own copy of creator.
void CChannelFactory::registerLogical(uint32_t first, uint32_t last, const ChannelCreator& creator) {
    for (uint32_t id = first; id <= last; ++id) {
        logical_[id] = creator;
    }
}

namespace {
const ChannelCreator* find(const std::map<uint32_t, ChannelCreator>& creators, uint32_t protocolId) {
    auto it = creators.find(protocolId);
    return it == creators.end() || !it->second ? nullptr : &it->second;
}
} // namespace

const ChannelCreator* CChannelFactory::physical(uint32_t protocolId) const {
    return find(physical_, protocolId);
}
const ChannelCreator* CChannelFactory::logical(uint32_t protocolId) const {
    return find(logical_, protocolId);
}

} // namespace hx::passthru
