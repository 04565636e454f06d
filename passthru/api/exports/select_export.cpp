// PassThruSelect: waits until enough of the listed channels have received messages.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "hx/passthru/api/api_session.h"
#include "hx/passthru/api/entry_call.h"
#include "hx/passthru/api/entry_checks.h"
#include "hx/passthru/api/select_result.h"
#include "hx/passthru/channels/receive_signal.h"
#include "hx/passthru/last_error.h"

using namespace hx::passthru;

namespace {
constexpr const char* kFn = "PassThruSelect()";
constexpr uint32_t kMaxSelectTimeout = 30000;
} // namespace

HX_EXPORT uint32_t PassThruSelect(SCHANNELSET* pChannelSet, uint32_t SelectType, uint32_t Timeout) {
    return runEntry(kFn, [&]() -> EntryResult {
        ApiSession& s = ApiSession::current();
        entryLog(kFn, kSeverityData, "SelectType=%u Timeout=%u", SelectType, Timeout);
        if (const uint32_t code =
                firstFailure([&] { return checkDeviceOpen(s); }, [&] { return checkLink(s); }))
            return code;
        if (SelectType != READABLE_TYPE)
            return ERR_SELECT_TYPE_NOT_SUPPORTED;
        if (pChannelSet == nullptr)
            return ERR_NULL_PARAMETER;
        SCHANNELSET& set = *pChannelSet;
        if (set.ChannelCount > 0 && set.ChannelList == nullptr)
            return ERR_NULL_PARAMETER;
        // A list longer than there are channel IDs is refused before any of it is read.
        if (set.ChannelCount > kLastChannelId) {
            entryLog(kFn, kSeverityError, "ChannelSetPtr->ChannelCount=%u too large", set.ChannelCount);
            return ERR_EXCEEDED_LIMIT;
        }
        entryLog(kFn, kSeverityData, "ChannelSetPtr->ChannelCount=%u ChannelSetPtr->ChannelThreshold=%u",
                 set.ChannelCount, set.ChannelThreshold);
        for (uint32_t i = 0; i < set.ChannelCount; ++i)
            entryLog(kFn, kSeverityData, "ChannelSetPtr->ChannelList[%lu]=0x%X",
                     static_cast<unsigned long>(i), set.ChannelList[i]);
        if (set.ChannelThreshold > set.ChannelCount)
            return ERR_EXCEEDED_LIMIT;
        if (Timeout > kMaxSelectTimeout) {
            entryLog(kFn, kSeverityError, "Timeout set not valid");
            setLastErrorText("Timeout set not valid");
            return ERR_FAILED;
        }

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Timeout);
        std::vector<uint32_t> ready;
        CReceiveSignal& arrivals = CReceiveSignal::shared();
        for (;;) {
            // Read the generation before the queues so that an arrival during the round wakes the wait.
            const uint64_t seen = arrivals.generation();
            for (uint32_t i = 0; i < set.ChannelCount; ++i) {
                const uint32_t id = set.ChannelList[i];
                if (id == 0)
                    return ERR_NULL_PARAMETER;
                CProtocolBase* channel = s.channel(id);
                if (channel == nullptr)
                    return ERR_INVALID_CHANNEL_ID;
                if (std::find(ready.begin(), ready.end(), id) == ready.end() &&
                    channel->hasReceivedMessages())
                    ready.push_back(id);
            }
            if (set.ChannelThreshold == 0 || ready.size() >= set.ChannelThreshold ||
                std::chrono::steady_clock::now() >= deadline)
                break;
            arrivals.waitForChange(seen, deadline);
        }

        set.ChannelCount = static_cast<uint32_t>(ready.size());
        for (size_t i = 0; i < ready.size(); ++i) {
            set.ChannelList[i] = ready[i];
            entryLog(kFn, kSeverityData, "ChannelSetPtr->ChannelList[%zu]=0x%X", i, ready[i]);
        }
        const uint32_t code = selectResult(ready.size(), set.ChannelThreshold, Timeout);
        if (code == STATUS_NOERROR)
            entryLog(kFn, kSeverityComment, "End");
        return code;
    });
}
