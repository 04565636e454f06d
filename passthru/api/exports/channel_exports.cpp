// Entry points that connect, use and disconnect physical channels.
#include <algorithm>
#include <string>

#include "hx/passthru/api/api_session.h"
#include "hx/passthru/api/connect_rules.h"
#include "hx/passthru/api/entry_call.h"
#include "hx/passthru/api/entry_checks.h"
#include "hx/passthru/api/message_log.h"
#include "hx/passthru/last_error.h"

using namespace hx::passthru;

namespace {
// A resource list longer than this is logged only in part.
constexpr uint32_t kLoggedResources = 16;
// A channel holds at most this many logical channels.
constexpr int kMaxLogicalChannels = 10;

// Disconnects the logical channels of a physical channel, first one first.
uint32_t disconnectLogicalChannels(ApiSession& s, CProtocolBase& parent) {
    // Each round re-reads the first logical channel, has the parent unlink it, then disconnects
    // and deletes its channel object; a null list or a first ID of 0 ends the loop. With at most
    // kMaxLogicalChannels children, the extra round is the one that finds the list empty.
    for (int round = 0; round <= kMaxLogicalChannels; ++round) {
        ILogicalChannelList* list = parent.logicalChannels();
        const uint32_t child = list ? list->firstLogicalChannel() : 0;
        if (child == 0)
            return STATUS_NOERROR;
        if (const uint32_t code = parent.vLogicalChannelDisConnect(child))
            return code;
        // A child ID with no channel object is only unlinked. The object is deleted even when its
        // disconnect fails, and that code is returned afterwards.
        if (CProtocolBase* logical = s.channel(child)) {
            const uint32_t code = logical->vDisconnect(false);
            s.channels()->deleteChannel(child);
            if (code != STATUS_NOERROR)
                return code;
        }
    }
    // The list kept handing out a channel it had just removed.
    setLastErrorText("Main : Logical channels could not be disconnected");
    return ERR_FAILED;
}
} // namespace

// The checks run in this order: null resource list, device ID 0, connector, flag rules, device and
// link, null pChannelID. A channel is created only after all of them pass, so an earlier failure
// leaves no channel behind.
HX_EXPORT uint32_t PassThruConnect(uint32_t DeviceID, uint32_t ProtocolID, uint32_t Flags, uint32_t BaudRate,
                                   RESOURCE_STRUCT ResourceStruct, uint32_t* pChannelID) {
    constexpr const char* fn = "PassThruConnect()";
    entryLog(fn, kSeverityData, "DevID=%u ProtID=%u Flags=0x%02X Baud=%u", DeviceID, ProtocolID, Flags,
             BaudRate);
    return runEntry(fn, [&]() -> EntryResult {
        ApiSession& s = ApiSession::current();
        // Tested before the logging below reads the list.
        if (ResourceStruct.ResourceListPtr == nullptr)
            return ERR_NULL_PARAMETER;
        entryLog(fn, kSeverityData, "ResourceStruct.Connector=%u ResourceStruct.NumOfResources=%u",
                 ResourceStruct.Connector, ResourceStruct.NumOfResources);
        // At most kLoggedResources entries are logged (16 of 40, for example), although vConnect
        // receives all NumOfResources.
        for (uint32_t i = 0; i < std::min(ResourceStruct.NumOfResources, kLoggedResources); ++i)
            entryLog(fn, kSeverityData, "ResourceStruct.ResourceListPtr[%lu]=0x%X",
                     static_cast<unsigned long>(i), ResourceStruct.ResourceListPtr[i]);
        if (DeviceID == 0)
            return ERR_DEVICE_NOT_OPEN;
        if (const uint32_t code = checkConnector(ProtocolID, ResourceStruct.Connector))
            return code;
        // vConnect gets the flags as the rules returned them, not the caller's Flags.
        const ConnectFlagsResult flags = applyConnectFlagRules(ProtocolID, Flags);
        if (flags.code != STATUS_NOERROR)
            return flags.code;
        if (const uint32_t code =
                firstFailure([&] { return checkDevice(s, DeviceID); }, [&] { return checkLink(s); }))
            return code;
        // pChannelID is checked only after the device and link, so those errors are reported
        // first.
        if (pChannelID == nullptr)
            return ERR_NULL_PARAMETER;
        uint32_t channelId = 0;
        if (const uint32_t code = s.channels()->createChannel(ProtocolID, s.device(), &channelId, false))
            return code;
        CProtocolBase* channel = s.channel(channelId);
        const uint32_t code = channel->vConnect(ProtocolID, flags.flags, BaudRate, ResourceStruct.Connector,
                                                ResourceStruct.NumOfResources, ResourceStruct.ResourceListPtr,
                                                nullptr, nullptr, 0);
        // pChannelID is left unwritten when the connect fails.
        if (code != STATUS_NOERROR) {
            // The channel ID is not consumed by a failed connect.
            s.channels()->deleteChannel(channelId);
            return code;
        }
        // PassThruDisconnect calls beginTimerPeriod for a channel of this protocol, pairing with
        // this call, which is made only once the connect succeeded.
        if (ProtocolID == GM_UART_PS)
            theApp().endTimerPeriod();
        *pChannelID = channelId;
        return {STATUS_NOERROR, " *pulChannelID=" + std::to_string(channelId)};
    });
}

// Only a top-level channel may be disconnected: an ID whose parent is not 0 is refused. Its
// logical channels go first, and a failure there returns before the parent is touched.
HX_EXPORT uint32_t PassThruDisconnect(uint32_t ChannelID) {
    constexpr const char* fn = "PassThruDisconnect()";
    entryLog(fn, kSeverityData, "ulChannelID=%u", ChannelID);
    return runEntry(fn, [&]() -> EntryResult {
        ApiSession& s = ApiSession::current();
        // This runs before the device checks, hence the null test on channels(); beginTimerPeriod
        // happens even when a later check refuses the call.
        if (s.channels() && s.channels()->protocolOf(ChannelID) == GM_UART_PS)
            theApp().beginTimerPeriod();
        if (const uint32_t code =
                firstFailure([&] { return checkDeviceExists(s); }, [&] { return checkLink(s); }))
            return code;
        CProtocolBase* channel = s.channel(ChannelID);
        if (channel == nullptr || s.parentOf(ChannelID) != 0)
            return ERR_INVALID_CHANNEL_ID;
        if (const uint32_t code = disconnectLogicalChannels(s, *channel))
            return code;
        // The channel is deleted whatever vDisconnect returns, and its code is the result.
        const uint32_t code = channel->vDisconnect(false);
        s.channels()->deleteChannel(ChannelID);
        return code;
    });
}

// On entry *pNumMsgs is the buffer's capacity; on return it is the count read. A count of 0
// returns STATUS_NOERROR without asking the channel.
HX_EXPORT uint32_t PassThruReadMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                                    uint32_t Timeout) {
    constexpr const char* fn = "PassThruReadMsgs()";
    // A read refused before the channel was asked delivered nothing; the count says so, so a caller
    // that looks at it after an error does not take stale buffers for messages.
    const auto noneRead = [pNumMsgs](uint32_t code) {
        if (pNumMsgs != nullptr)
            *pNumMsgs = 0;
        return code;
    };
    return runEntry(fn, [&]() -> EntryResult {
        ApiSession& s = ApiSession::current();
        if (const uint32_t code =
                firstFailure([&] { return checkDeviceExists(s); }, [&] { return checkLink(s); }))
            return noneRead(code);
        // With a null pointer the count cannot be written, so ERR_NULL_PARAMETER is returned
        // without noneRead.
        if (pMsg == nullptr || pNumMsgs == nullptr)
            return ERR_NULL_PARAMETER;
        if (*pNumMsgs == 0)
            return STATUS_NOERROR;
        if (const uint32_t code = checkChannel(s, ChannelID))
            return noneRead(code);
        entryLog(fn, kSeverityComment, "Channel %lu NumMsg %lu Timeout %lu",
                 static_cast<unsigned long>(ChannelID), static_cast<unsigned long>(*pNumMsgs),
                 static_cast<unsigned long>(Timeout));
        const uint32_t wanted = *pNumMsgs;
        const uint32_t code = s.channel(ChannelID)->vReadMsgs(pMsg, pNumMsgs, Timeout);
        if (code == STATUS_NOERROR || code == ERR_TIMEOUT) {
            // Logging is bounded by the caller's capacity even if the channel reports more, so it
            // never reads past pMsg. Messages read before an ERR_TIMEOUT are logged too.
            const uint32_t read = std::min(*pNumMsgs, wanted);
            entryLog(fn, kSeverityComment, "NumMsg %lu", static_cast<unsigned long>(read));
            for (uint32_t i = 0; i < read; ++i)
                logReceivedMsg(fn, pMsg[i]);
        }
        return code;
    });
}

// Unlike PassThruReadMsgs, a count of 0 is an error here. Every message passes isSendableMsg
// before any is logged or handed to the channel, which is called with a timeout of 0.
HX_EXPORT uint32_t PassThruQueueMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs) {
    constexpr const char* fn = "PassThruQueueMsgs()";
    return runEntry(fn, [&]() -> EntryResult {
        ApiSession& s = ApiSession::current();
        if (const uint32_t code = firstFailure([&] { return checkDeviceExists(s); },
                                               [&] { return checkOpened(s); }, [&] { return checkLink(s); }))
            return code;
        if (pMsg == nullptr || pNumMsgs == nullptr)
            return ERR_NULL_PARAMETER;
        if (*pNumMsgs == 0) {
            setLastErrorText("Main : Invalid NumMsgs value");
            return ERR_FAILED;
        }
        if (const uint32_t code = checkChannel(s, ChannelID))
            return code;
        entryLog(fn, kSeverityComment, "ChannelID=%u ProtocolID=%u pulNumMsgs %lu", ChannelID,
                 s.channels()->protocolOf(ChannelID), static_cast<unsigned long>(*pNumMsgs));
        for (uint32_t i = 0; i < *pNumMsgs; ++i) {
            if (!isSendableMsg(pMsg[i]))
                return ERR_INVALID_MSG; // nothing is queued
        }
        for (uint32_t i = 0; i < *pNumMsgs; ++i)
            logOutgoingMsg(fn, pMsg[i]);
        const uint32_t code = s.channel(ChannelID)->vWriteMsgs(pMsg, pNumMsgs, 0);
        if (code != STATUS_NOERROR)
            return code;
        // Only the first message gets TX_INDICATION, and only when its MsgHandle is non-zero.
        if (pMsg[0].MsgHandle != 0)
            pMsg[0].RxStatus = TX_INDICATION;
        return {STATUS_NOERROR, " NumMsg " + std::to_string(*pNumMsgs)};
    });
}

// Only pass and block filters are accepted. Mask and pattern must agree in DataSize and TxFlags,
// and this is tested before the channel ID, so such a pair gives ERR_INVALID_MSG even on an
// unknown channel. No third message is given to the channel.
HX_EXPORT uint32_t PassThruStartMsgFilter(uint32_t ChannelID, uint32_t FilterType, PASSTHRU_MSG* pMaskMsg,
                                          PASSTHRU_MSG* pPatternMsg, uint32_t* pFilterID) {
    constexpr const char* fn = "PassThruStartMsgFilter()";
    return runEntry(fn, [&]() -> EntryResult {
        ApiSession& s = ApiSession::current();
        if (const uint32_t code = firstFailure([&] { return checkDeviceExists(s); },
                                               [&] { return checkOpened(s); }, [&] { return checkLink(s); }))
            return code;
        if (pMaskMsg == nullptr || pPatternMsg == nullptr || pFilterID == nullptr)
            return ERR_NULL_PARAMETER;
        if (FilterType != PASS_FILTER && FilterType != BLOCK_FILTER)
            return ERR_FILTER_TYPE_NOT_SUPPORTED;
        if (pMaskMsg->DataSize != pPatternMsg->DataSize || pMaskMsg->TxFlags != pPatternMsg->TxFlags)
            return ERR_INVALID_MSG;
        if (const uint32_t code = checkChannel(s, ChannelID))
            return code;
        if (!isSendableMsg(*pMaskMsg) || !isSendableMsg(*pPatternMsg))
            return ERR_INVALID_MSG;
        entryLog(fn, kSeverityComment, "ChannelID=%u ProtocolID=%u enumFilterType=%d", ChannelID,
                 s.channels()->protocolOf(ChannelID), static_cast<int>(FilterType));
        logFilterMsg(fn, "Mask", *pMaskMsg);
        logFilterMsg(fn, "Pattern", *pPatternMsg);
        const uint32_t code =
            s.channel(ChannelID)->vStartMsgFilter(FilterType, pMaskMsg, pPatternMsg, nullptr, pFilterID);
        if (code != STATUS_NOERROR)
            return code;
        return {STATUS_NOERROR, " *pulFilterID=" + std::to_string(*pFilterID)};
    });
}

// The channel decides whether FilterID exists; this entry writes no log line of its own.
HX_EXPORT uint32_t PassThruStopMsgFilter(uint32_t ChannelID, uint32_t FilterID) {
    return runEntry("PassThruStopMsgFilter()", [&]() -> EntryResult {
        ApiSession& s = ApiSession::current();
        if (const uint32_t code =
                firstFailure([&] { return checkDeviceExists(s); }, [&] { return checkOpened(s); },
                             [&] { return checkLink(s); }, [&] { return checkChannel(s, ChannelID); }))
            return code;
        return s.channel(ChannelID)->vStopMsgFilter(FilterID);
    });
}

// Here the link is checked before the opened state, the other way round from the queue and filter
// entries. ChannelID is passed to the channel together with the message.
HX_EXPORT uint32_t PassThruStartPeriodicMsg(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pMsgID,
                                            uint32_t TimeInterval) {
    constexpr const char* fn = "PassThruStartPeriodicMsg()";
    return runEntry(fn, [&]() -> EntryResult {
        ApiSession& s = ApiSession::current();
        if (const uint32_t code = firstFailure([&] { return checkDeviceExists(s); },
                                               [&] { return checkLink(s); }, [&] { return checkOpened(s); }))
            return code;
        if (pMsg == nullptr || pMsgID == nullptr)
            return ERR_NULL_PARAMETER;
        if (const uint32_t code = checkChannel(s, ChannelID))
            return code;
        if (!isSendableMsg(*pMsg))
            return ERR_INVALID_MSG;
        entryLog(fn, kSeverityComment,
                 "ChannelID=%u ProtocolID=%u TimeInterval=%u ulProtocolID 0x%X ulDataSize %lu ulTxFlags 0x%X "
                 "ulDataBufferSize %lu MsgHandle %lu",
                 ChannelID, s.channels()->protocolOf(ChannelID), TimeInterval, pMsg->ProtocolID,
                 static_cast<unsigned long>(pMsg->DataSize), pMsg->TxFlags,
                 static_cast<unsigned long>(pMsg->DataBufferSize),
                 static_cast<unsigned long>(pMsg->MsgHandle));
        logOutgoingMsg(fn, *pMsg);
        const uint32_t code = s.channel(ChannelID)->vStartPeriodicMsg(pMsg, pMsgID, TimeInterval, ChannelID);
        if (code != STATUS_NOERROR)
            return code;
        return {STATUS_NOERROR, " *pulMsgID " + std::to_string(*pMsgID)};
    });
}

// The protocol ID is looked up once, for the log line, and is passed to the channel along with
// ChannelID.
HX_EXPORT uint32_t PassThruStopPeriodicMsg(uint32_t ChannelID, uint32_t MsgID) {
    constexpr const char* fn = "PassThruStopPeriodicMsg()";
    return runEntry(fn, [&]() -> EntryResult {
        ApiSession& s = ApiSession::current();
        if (const uint32_t code =
                firstFailure([&] { return checkDeviceExists(s); }, [&] { return checkLink(s); },
                             [&] { return checkOpened(s); }, [&] { return checkChannel(s, ChannelID); }))
            return code;
        const uint32_t protocol = s.channels()->protocolOf(ChannelID);
        entryLog(fn, kSeverityComment, "ChannelID=%u ProtocolID=%u ulMsgID=%lu", ChannelID, protocol,
                 static_cast<unsigned long>(MsgID));
        return s.channel(ChannelID)->vStopPeriodicMsg(MsgID, protocol, ChannelID);
    });
}
