#include "message_capture.h"

#include <algorithm>

namespace hx::diag {

void MessageCapture::add(const PASSTHRU_MSG& m) {
    const uint32_t stored = std::min(m.DataSize, m.DataBufferSize);
    if (stored < 4 || m.DataBuffer == nullptr) {
        return;
    }
    // The device clock is 32 bits of microseconds and wraps; steps between messages do not.
    if (lastStamp_) {
        time_ += std::chrono::microseconds(static_cast<uint32_t>(m.Timestamp - *lastStamp_));
    } else {
        time_ = std::chrono::system_clock::now();
    }
    lastStamp_ = m.Timestamp;

    const uint8_t* b = m.DataBuffer;
    capture::CanRecord r;
    r.id = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    r.extended = (m.RxStatus & CAN_29BIT_ID) != 0;
    r.fd = (m.RxStatus & CAN_FD_FORMAT) != 0;
    r.bitRateSwitch = r.fd && (m.RxStatus & CAN_FD_BRS) != 0;
    r.length = static_cast<uint8_t>(std::min<uint32_t>(stored - 4, capture::CanRecord::kMaxData));
    std::copy_n(b + 4, r.length, r.data.begin());
    r.time = time_;
    writer_->add(r);
}

} // namespace hx::diag
