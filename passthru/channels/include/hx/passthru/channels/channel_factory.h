#pragma once
// Which class serves which protocol. Each bus and logical channel class registers its protocol
// IDs here; a protocol without a registered class is one the library cannot create.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "hx/passthru/channels/protocol_base.h"

namespace hx::passthru {

// Makes a channel object for protocolId; null when it cannot be allocated.
using ChannelCreator =
    std::function<std::unique_ptr<CProtocolBase>(const ChannelContext&, uint32_t protocolId)>;

class CChannelFactory {
public:
    // Physical channels are opened by PassThruConnect, logical ones by PassThruLogicalConnect.
    void registerPhysical(uint32_t protocolId, ChannelCreator creator);
    void registerLogical(uint32_t protocolId, ChannelCreator creator);
    // Every ID from first to last, both included.
    void registerLogical(uint32_t first, uint32_t last, const ChannelCreator& creator);

    // Null when no class serves the protocol.
    const ChannelCreator* physical(uint32_t protocolId) const;
    const ChannelCreator* logical(uint32_t protocolId) const;

private:
    std::map<uint32_t, ChannelCreator> physical_;
    std::map<uint32_t, ChannelCreator> logical_;
};

} // namespace hx::passthru
