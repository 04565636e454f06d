#pragma once
// The library's table of channels: turns a protocol ID into a channel object of the right class,
// gives it the lowest free channel ID (1 to 99), enforces how many channels of a protocol may be
// open and which protocols exclude each other, and deletes channels again. Physical and logical
// channels share the table and the ID space.
//
// Entry points use it under the library's call lock; it takes no lock of its own.
#include <array>
#include <cstdint>
#include <memory>

#include "hx/passthru/channels/channel_factory.h"
#include "hx/passthru/channels/protocol_base.h"
#include "hx/platform/printf_format.h"

namespace hx::passthru {

inline constexpr uint32_t kFirstChannelId = 1;
inline constexpr uint32_t kLastChannelId = 99;

class CProtocolManager {
public:
    // Every channel is constructed with channelContext (its device set per creation).
    CProtocolManager(const ChannelContext& channelContext, const CChannelFactory& factory);
    ~CProtocolManager();
    CProtocolManager(const CProtocolManager&) = delete;
    CProtocolManager& operator=(const CProtocolManager&) = delete;

    // Makes an unconnected channel and enters it; writes its ID to *channelId.
    uint32_t createChannel(uint32_t protocolId, CDeviceBase* device, uint32_t* channelId, bool logical);
    uint32_t deleteChannel(uint32_t channelId);
    void deleteAll();

    bool isValidChannel(uint32_t channelId) const;
    CProtocolBase* channel(uint32_t channelId) const; // null when the ID holds no channel
    uint32_t protocolOf(uint32_t channelId) const; // the protocol the channel was created with; 0 when none
    // The first channel, in ascending ID, whose logical-channel list holds channelId; 0 when none.
    // A channel with a parent is a logical channel.
    uint32_t parentOf(uint32_t channelId) const;

private:
    uint32_t checkPhysicalAdmission(uint32_t protocolId) const;
    void log(const char* function, uint32_t severity, const char* format, ...) HX_PRINTF_FORMAT(4, 5);

    ChannelContext channelContext_;
    const CChannelFactory& factory_;
    std::array<std::unique_ptr<CProtocolBase>, kLastChannelId + 1> channels_; // index 0 unused
    std::array<uint32_t, kLastChannelId + 1> protocols_{};
};

} // namespace hx::passthru
