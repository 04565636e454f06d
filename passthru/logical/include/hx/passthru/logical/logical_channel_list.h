#pragma once
// CLogicalChannelList: the logical channels opened over one channel. Ten records; an ISO 15765
// record owns the flow-control filter that the device keeps for the logical channel (the address
// pair its transport uses), a J1939 record only the channel ID.
//
// The filter lives on the logical channel's own device channel: the device applies the channel's
// ISO 15765 parameters to the flow-control pair of that channel. It is started, stopped at logical
// disconnect and stopped when the list goes, always there.
#include <array>
#include <cstdint>
#include <functional>

#include "hx/passthru/channels/channel_sets.h"
#include "hx/platform/printf_format.h"

namespace hx::passthru {

inline constexpr uint32_t kLogicalRecords = 10;
inline constexpr uint32_t kNoDeviceFilter = 0xFFFFFFFF;

// The device channel a channel ID currently holds; 0 when the ID holds no connected channel.
using DeviceChannelLookup = std::function<uint32_t(uint32_t channelId)>;

class CLogicalChannelList : public ILogicalChannelList {
public:
    CLogicalChannelList(const ChannelSetContext& context, DeviceChannelLookup deviceChannelOf);
    // Stops the flow-control filters still in force (results ignored).
    ~CLogicalChannelList() override;
    CLogicalChannelList(const CLogicalChannelList&) = delete;
    CLogicalChannelList& operator=(const CLogicalChannelList&) = delete;

    // The logical channel must be connected already: its device channel carries the filter.
    uint32_t createRecord(const ISO15765_CHANNEL_DESCRIPTOR* descriptor, uint32_t logicalProtocol,
                          uint32_t channelId) override;
    uint32_t removeRecord(uint32_t channelId) override;
    bool holds(uint32_t channelId) const override;
    uint32_t firstLogicalChannel() const override;
    bool full() const override;
    // No ioctl reaches a logical channel through its parent's list.
    uint32_t ioctl(uint32_t ioctlId, void* input, void* output, uint32_t logicalChannelId) override;

private:
    struct Record {
        uint32_t logicalProtocol = 0;
        uint32_t channelId = 0; // 0: free
        uint32_t deviceFilterId = kNoDeviceFilter;
        uint32_t deviceChannel = 0; // where the filter was started
        uint32_t localTxFlags = 0;
        uint32_t remoteTxFlags = 0;
        std::array<uint8_t, 5> localAddress{};
        std::array<uint8_t, 5> remoteAddress{};
    };

    Record* freeRecord();
    Record* find(uint32_t channelId);
    // Another record already uses this local or remote address.
    bool clashes(const ISO15765_CHANNEL_DESCRIPTOR& d) const;
    void log(const char* function, uint32_t severity, const char* format, ...) const HX_PRINTF_FORMAT(4, 5);
    void logAddress(const char* function, const char* side, uint32_t txFlags,
                    const unsigned char* address) const;

    ChannelSetContext context_;
    DeviceChannelLookup deviceChannelOf_;
    std::array<Record, kLogicalRecords> records_{};
};

} // namespace hx::passthru
