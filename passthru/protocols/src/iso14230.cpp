#include <algorithm>

#include "hx/passthru/debug_log.h"
#include "hx/passthru/protocols/kline.h"

namespace hx::passthru {

namespace {
constexpr uint32_t kMaxFrame = 259; // header, 255 data bytes
constexpr uint8_t kModeMask = 0xC0;
constexpr uint8_t kLengthMask = 0x3F;
constexpr uint8_t kNoAddress = 0x00;
constexpr uint8_t kCarb = 0x40;
} // namespace

bool iso14230HeaderValid(const unsigned char* data, uint32_t size, bool noChecksum) {
    const uint32_t n = noChecksum ? 1 : 0;
    if (data == nullptr || size < 1 || size > kMaxFrame + n) {
        return false;
    }
    const uint32_t length = size - n; // without an application-supplied checksum
    const uint8_t format = data[0];
    const uint8_t mode = format & kModeMask;
    const uint32_t field = format & kLengthMask;
    if (mode == kCarb) {
        return format == 0x68 || format == 0x48;
    }
    // The length byte, when the format byte has none, follows the header bytes before it; a frame
    // too short to hold it is refused before it is read.
    const uint32_t lengthByteAt = mode == kNoAddress ? 1 : 3;
    const uint32_t header = lengthByteAt;
    if (field != 0) {
        return length == field + header;
    }
    if (size <= lengthByteAt) {
        return false;
    }
    return length == data[lengthByteAt] + header + 1u;
}

const BusProfile& iso14230Profile() {
    static const BusProfile profile{
        .className = "CISO14230()",
        .source = "ISO14230.cpp",
        .word = "ISO14230",
        .protocolIds = {ISO14230},
        .msgProtocolId = ISO14230,
        .pins = kLinePins(ISO14230),
        .connectRates = uartRates(),
        .defaultRate = 10400,
        .minSize = 1,
        .maxSize = kMaxFrame,
        .txFlags = {0, WAIT_P3_MIN_ONLY},
        .filterTxFlags = {0},
        .params = kLineParams(true),
        .baseIoctls = {FIVE_BAUD_INIT, FAST_INIT},
        .repeatIoctls = true,
        .names = {},
        .dataLogBus = "ISO14230",
        .otherClientEcho = 0,
        .indications = START_OF_MESSAGE,
    };
    return profile;
}

CISO14230::CISO14230(const ChannelContext& context) : CKLineChannel(context, iso14230Profile()) {}

bool CISO14230::vIsMsgValid(const PASSTHRU_MSG& msg, MsgForm form) {
    const BusProfile& p = profile();
    if (form == MsgForm::Relaxed) {
        return std::find(p.filterTxFlags.begin(), p.filterTxFlags.end(), msg.TxFlags) !=
               p.filterTxFlags.end();
    }
    if (!iso14230HeaderValid(msg.DataBuffer, msg.DataSize, noChecksum())) {
        log("IsMsgValid()", kSeverityComment, "Header format fail ulDataSize=%d",
            static_cast<int>(msg.DataSize));
        return false;
    }
    return form == MsgForm::Receive ||
           std::find(p.txFlags.begin(), p.txFlags.end(), msg.TxFlags) != p.txFlags.end();
}

bool CISO14230::vIsRepeatMsgValid(const PASSTHRU_MSG& msg, uint32_t index) {
    // Only the message to repeat is tested; mask and pattern are not.
    return index != 0 || iso14230HeaderValid(msg.DataBuffer, msg.DataSize, noChecksum());
}

bool CISO14230::vIsFastInitValid(const PASSTHRU_MSG& msg) {
    return iso14230HeaderValid(msg.DataBuffer, msg.DataSize, noChecksum()) &&
           msg.DataBufferSize >= msg.DataSize;
}

} // namespace hx::passthru
