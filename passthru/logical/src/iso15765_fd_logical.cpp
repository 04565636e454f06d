#include "hx/passthru/logical/iso15765_fd_logical.h"

#include <algorithm>

namespace hx::passthru {

namespace {
using namespace iso15765;

constexpr uint32_t kPins = 2;
constexpr uint32_t kNominalRates[] = {125000, 250000, 500000, 1000000};
constexpr uint32_t kDataPhaseRates[] = {125000, 250000, 500000, 1000000, 2000000, 4000000, 5000000};
constexpr uint32_t kMinRate = 5;
constexpr uint32_t kMaxDataPhaseRate = 5000000;
constexpr uint32_t kTxDataLengths[] = {8, 12, 16, 20, 24, 32, 48, 64};
constexpr uint32_t kInitialTxDataLength = 64;
constexpr uint32_t kClassicFrameBytes = 8;
// The identifier and the two bytes of the single-frame header beyond a frame's data length.
constexpr uint32_t kSingleFrameOverhead = 2;
constexpr uint32_t kMinSize = 5;
constexpr uint32_t kMaxFdSize = 4128;

template <size_t N> bool in(const uint32_t (&values)[N], uint32_t value) {
    return std::find(std::begin(values), std::end(values), value) != std::end(values);
}
} // namespace

CISO15765_FD_LOGICAL::CISO15765_FD_LOGICAL(const ChannelContext& context)
    : CIso15765Channel(context, {"CISO15765_FD_LOGICAL.cpp", "ISO15765_FD"}) {}

bool CISO15765_FD_LOGICAL::vBaudRateAllowed(uint32_t baudRate) const {
    return in(kNominalRates, baudRate);
}

uint32_t CISO15765_FD_LOGICAL::vConnectExtra(uint32_t numResources, const uint32_t* resources,
                                             uint32_t extra) {
    dataPhaseRate_ = numResources > kPins && resources != nullptr ? resources[kPins] : extra;
    txDataLength_ = kInitialTxDataLength;
    return dataPhaseRate_;
}

bool CISO15765_FD_LOGICAL::vOwnFamily(uint32_t protocolId) const {
    return protocolId == FD_ISO15765_PS ||
           (protocolId >= FD_ISO15765_CH1 && protocolId < FD_ISO15765_CH1 + HX_CHANNELS_PER_FAMILY);
}

bool CISO15765_FD_LOGICAL::vSizeAllowed(uint32_t dataSize, uint32_t flags) const {
    if ((flags & CAN_FD_FORMAT) == 0) {
        return CIso15765Channel::vSizeAllowed(dataSize, flags);
    }
    const uint32_t min = (flags & ISO15765_ADDR_TYPE) != 0 ? kMinSize + 1 : kMinSize;
    return dataSize >= min && dataSize <= kMaxFdSize;
}

uint32_t CISO15765_FD_LOGICAL::vSingleFrameLimit(const PASSTHRU_MSG& msg) const {
    if ((msg.TxFlags & CAN_FD_FORMAT) != 0 && txDataLength_ > kClassicFrameBytes) {
        return txDataLength_ + kSingleFrameOverhead;
    }
    return CIso15765Channel::vSingleFrameLimit(msg);
}

bool CISO15765_FD_LOGICAL::vGetOwnParam(uint32_t id, uint32_t* value, uint32_t* status) const {
    if (id == kParamFdTxDataLength) {
        *value = txDataLength_;
        *status = STATUS_NOERROR;
        return true;
    }
    if (id == kParamBsTx) {
        // Settable, but not to be read back on this class.
        *status = ERR_NOT_SUPPORTED;
        return true;
    }
    return false;
}

bool CISO15765_FD_LOGICAL::vSetOwnParam(uint32_t id, uint32_t value, uint32_t* status) {
    if (id != kParamFdTxDataLength) {
        return false;
    }
    if (!in(kTxDataLengths, value)) {
        *status = ERR_INVALID_IOCTL_VALUE;
        return true;
    }
    txDataLength_ = value;
    *status = STATUS_NOERROR;
    return true;
}

bool CISO15765_FD_LOGICAL::vTakeParentParam(const SCONFIG& pair, uint32_t* status) {
    if (pair.Parameter != kParamDataPhaseRate) {
        return false;
    }
    if (pair.Value < kMinRate || pair.Value > kMaxDataPhaseRate) {
        *status = ERR_INVALID_IOCTL_VALUE;
    } else if (pair.Value < baudRate()) {
        *status = ERR_NOT_SUPPORTED;
    } else if (!in(kDataPhaseRates, pair.Value)) {
        *status = ERR_INVALID_IOCTL_VALUE;
    } else {
        dataPhaseRate_ = pair.Value;
        *status = STATUS_NOERROR;
    }
    return true;
}

} // namespace hx::passthru
