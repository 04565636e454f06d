#include "hx/passthru/protocols/sw_can.h"

#include <algorithm>
#include <chrono>

#include "hx/passthru/debug_log.h"
#include "hx/passthru/last_error.h"
#include "hx/passthru/protocols/config_ids.h"

namespace hx::passthru {

namespace {
constexpr uint32_t kMinRate = 5;
constexpr uint32_t kMaxRate = 500000;
constexpr uint32_t kNormalRate = 33333;
constexpr uint32_t kHighRate = 83333;
constexpr uint32_t kSpeedIndications = SW_CAN_NS_RX | SW_CAN_HS_RX;
// As long as an application call may wait for a queue.
constexpr std::chrono::milliseconds kConfigLockWait{5000};
// The bus settles on the frame that asked for the switch before the transceiver changes mode.
constexpr std::chrono::milliseconds kSwitchDelay{1};
} // namespace

const BusProfile& swCanProfile() {
    static const BusProfile profile{
        .className = "CSWCAN()",
        .source = "SWCAN.cpp",
        .word = "SWCAN",
        .protocolIds = {SW_CAN_PS},
        .msgProtocolId = SW_CAN_PS,
        .pins = {{J1962_CONNECTOR, {1}, SW_CAN_CAN_CH1}},
        .connectRates = {kNormalRate, kHighRate},
        .defaultRate = kNormalRate,
        .minSize = 4,
        .maxSize = 12,
        // The high-voltage wake-up goes with either identifier width.
        .txFlags = {0, SW_CAN_HV_TX, CAN_29BIT_ID, CAN_29BIT_ID | SW_CAN_HV_TX},
        .filterTxFlags = {0, CAN_29BIT_ID},
        .params =
            {
                rateParam(),
                loopbackParam(),
                {.id = kParamSwCanSpeed,
                 .get = true,
                 .set = true,
                 .check = ParamCheck::OneOf,
                 .values = {0, 1}},
                {.id = kParamSwCanHighRate, .get = true, .set = true, .check = ParamCheck::Class},
                {.id = kParamSwCanNormalRate, .get = true, .set = true, .check = ParamCheck::Class},
            },
        .baseIoctls = {},
        .repeatIoctls = false,
        .names = {{SW_CAN_CAN_CH1, HX_CHANNELS_PER_FAMILY, 1}},
        .dataLogBus = "SWCAN",
        .otherClientEcho = 0,
    };
    return profile;
}

bool CSWCAN::Trigger::matches(const PASSTHRU_MSG& frame) const {
    return frame.DataSize == data.size() &&
           (data.empty() || std::equal(data.begin(), data.end(), frame.DataBuffer));
}

CSWCAN::CSWCAN(const ChannelContext& context) : CCanChannel(context, swCanProfile()) {}

CSWCAN::~CSWCAN() {
    stopWorker();
}

// ---- connect and disconnect ----------------------------------------------------------------------

void CSWCAN::vConnected(uint32_t flags) {
    CCanChannel::vConnected(flags);
    startWorker();
}

uint32_t CSWCAN::vDisconnect(bool force) {
    // A switch still pending is dropped: the channel it was meant for is going.
    stopWorker();
    return CCanChannel::vDisconnect(force);
}

void CSWCAN::startWorker() {
    {
        platform::MutexLock lock(workerMutex_);
        if (worker_.joinable()) {
            return;
        }
        stopping_ = false;
        pending_ = Pending::None;
    }
    worker_ = std::thread([this] { runWorker(); });
}

void CSWCAN::stopWorker() {
    {
        platform::MutexLock lock(workerMutex_);
        stopping_ = true;
    }
    workerWake_.notify_all();
    if (worker_.joinable()) {
        worker_.join();
    }
}

void CSWCAN::runWorker() {
    for (;;) {
        Pending wanted = Pending::None;
        {
            platform::MutexLock lock(workerMutex_);
            // An idle wait: the reader or the disconnect wakes it.
            lock.wait(workerWake_,
                      [this]() HX_REQUIRES(workerMutex_) { return stopping_ || pending_ != Pending::None; });
            if (stopping_) {
                return;
            }
            // The frame that asked goes out first; a stop cuts the delay short.
            if (lock.waitFor(workerWake_, kSwitchDelay,
                             [this]() HX_REQUIRES(workerMutex_) { return stopping_; })) {
                return;
            }
            wanted = pending_;
            pending_ = Pending::None;
        }
        if (!configLock_.try_lock_for(kConfigLockWait)) {
            log("SpeedChange()", kSeverityError, "Configuration busy: speed change dropped");
            continue;
        }
        TimedLockHold hold(configLock_, std::adopt_lock);
        SCONFIG pair{kParamSwCanSpeed, wanted == Pending::High ? 1u : 0u};
        SCONFIG_LIST list{1, &pair};
        const uint32_t status = setConfigInOrder(&list);
        log("SpeedChange()", kSeverityComment, "SET_CONFIG 0x%X = %u returned 0x%02X", pair.Parameter,
            pair.Value, status);
    }
}

// ---- ioctls and parameters -----------------------------------------------------------------------

uint32_t CSWCAN::vIoctl(uint32_t ioctlId, void* input, void* output) {
    if (!configLock_.try_lock_for(kConfigLockWait)) {
        setLastErrorText("SWCAN : Configuration busy");
        return ERR_FAILED;
    }
    TimedLockHold hold(configLock_, std::adopt_lock);
    return ioctlLocked(ioctlId, input, output);
}

uint32_t CSWCAN::ioctlLocked(uint32_t ioctlId, void* input, void* output) {
    switch (ioctlId) {
    case HX_IOCTL_8011:
        return setTrigger(false, input, output);
    case HX_IOCTL_8012:
        return setTrigger(true, input, output);
    case SET_CONFIG: {
        auto* list = static_cast<SCONFIG_LIST*>(input);
        if (list != nullptr && list->NumOfParams != 0 && list->ConfigPtr != nullptr) {
            return setConfigInOrder(list);
        }
        break; // the base answers for a list it cannot use
    }
    default:
        break;
    }
    return CCanChannel::vIoctl(ioctlId, input, output);
}

uint32_t CSWCAN::setConfigInOrder(SCONFIG_LIST* list) {
    // One pair at a time through the family's path, so that a speed change is reported right after
    // the device took it and before the next pair.
    for (uint32_t i = 0; i < list->NumOfParams; ++i) {
        SCONFIG& pair = list->ConfigPtr[i];
        SCONFIG_LIST one{1, &pair};
        if (const uint32_t code = CCanChannel::vIoctl(SET_CONFIG, &one, nullptr)) {
            return code;
        }
        if (pair.Parameter == kParamSwCanSpeed) {
            reportSpeed(pair.Value == 1);
        }
    }
    return STATUS_NOERROR;
}

void CSWCAN::reportSpeed(bool high) {
    if (high == reportedHigh_) {
        return;
    }
    PASSTHRU_MSG indication{};
    indication.ProtocolID = SW_CAN_CAN_CH1;
    indication.RxStatus = high ? SW_CAN_HS_RX : SW_CAN_NS_RX;
    uint32_t timestamp = 0;
    if (CProtocolBase::vIoctl(kIoctlReadTimestamp, nullptr, &timestamp) != STATUS_NOERROR) {
        timestamp = 0;
    }
    indication.Timestamp = timestamp;
    {
        platform::MutexLock gate(receiveGate_);
        vOnReceive(indication);
    }
    reportedHigh_ = high;
}

uint32_t CSWCAN::vCheckParam(const ParamRule& rule, uint32_t value) {
    if (value < kMinRate || value > kMaxRate) {
        return ERR_INVALID_IOCTL_VALUE;
    }
    switch (rule.id) {
    case kParamDataRate:
        return value == kNormalRate || value == kHighRate ? STATUS_NOERROR : ERR_NOT_SUPPORTED;
    case kParamSwCanHighRate:
        return value == kHighRate ? STATUS_NOERROR : ERR_NOT_SUPPORTED;
    case kParamSwCanNormalRate:
        return value == kNormalRate ? STATUS_NOERROR : ERR_NOT_SUPPORTED;
    default:
        return ERR_NOT_SUPPORTED;
    }
}

uint32_t CSWCAN::vGetParam(const ParamRule& rule, uint32_t* value) {
    switch (rule.id) {
    case kParamSwCanSpeed:
        *value = speedMode_;
        return STATUS_NOERROR;
    case kParamSwCanHighRate:
        *value = highRate_;
        return STATUS_NOERROR;
    case kParamSwCanNormalRate:
        *value = normalRate_;
        return STATUS_NOERROR;
    default:
        return CCanChannel::vGetParam(rule, value);
    }
}

void CSWCAN::vStoreParam(const ParamRule& rule, uint32_t value) {
    switch (rule.id) {
    case kParamSwCanSpeed:
        speedMode_ = value;
        break;
    case kParamSwCanHighRate:
        highRate_ = value;
        break;
    case kParamSwCanNormalRate:
        normalRate_ = value;
        break;
    default:
        CCanChannel::vStoreParam(rule, value);
        break;
    }
}

// ---- speed-change triggers -----------------------------------------------------------------------

uint32_t CSWCAN::setTrigger(bool high, const void* input, const void* output) {
    if (output != nullptr) {
        return ERR_NULL_REQUIRED;
    }
    std::optional<Trigger> trigger;
    if (input != nullptr) {
        const auto& msg = *static_cast<const PASSTHRU_MSG*>(input);
        if (msg.ProtocolID != SW_CAN_PS) {
            return ERR_MSG_PROTOCOL_ID;
        }
        if (!vIsMsgValid(msg, MsgForm::Strict)) {
            return ERR_INVALID_MSG;
        }
        trigger = Trigger{std::vector<unsigned char>(msg.DataBuffer, msg.DataBuffer + msg.DataSize)};
    }
    platform::MutexLock gate(receiveGate_);
    (high ? highTrigger_ : normalTrigger_) = std::move(trigger);
    return STATUS_NOERROR;
}

void CSWCAN::compareTriggers(const PASSTHRU_MSG& frame) {
    const bool normal = normalTrigger_ && normalTrigger_->matches(frame);
    const bool high = highTrigger_ && highTrigger_->matches(frame);
    if (normal == high) {
        return; // neither, or both: nothing asked for
    }
    {
        platform::MutexLock lock(workerMutex_);
        pending_ = high ? Pending::High : Pending::Normal;
    }
    workerWake_.notify_all();
}

// ---- receive -------------------------------------------------------------------------------------

void CSWCAN::vOnReceive(const PASSTHRU_MSG& received) {
    if ((received.RxStatus & kSpeedIndications) != 0) {
        log("OnSWCANRx()", kSeverityComment, "%s",
            (received.RxStatus & SW_CAN_NS_RX) != 0 ? "SWCAN_CAN_NS_RX" : "SWCAN_CAN_HS_RX");
        PASSTHRU_MSG indication = received;
        indication.ProtocolID = SW_CAN_PS;
        storeReceived(indication); // at once, without filtering
        return;
    }
    if (received.DataSize >= profile().minSize && received.DataBuffer != nullptr) {
        PASSTHRU_MSG frame = received;
        frame.ProtocolID = SW_CAN_PS;
        if (!CCanChannel::vDropReceived(frame)) {
            compareTriggers(frame);
        }
    }
    CCanChannel::vOnReceive(received);
}

} // namespace hx::passthru
