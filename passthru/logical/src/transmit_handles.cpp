#include "hx/passthru/logical/transmit_handles.h"

#include <algorithm>

namespace hx::passthru {

namespace {
std::vector<uint8_t> bytesOf(const PASSTHRU_MSG& msg) {
    if (msg.DataBuffer == nullptr) {
        return {};
    }
    return {msg.DataBuffer, msg.DataBuffer + msg.DataSize};
}
} // namespace

void CTransmitHandles::add(const PASSTHRU_MSG& msg) {
    Pending entry{msg.MsgHandle, bytesOf(msg)};
    std::lock_guard lock(mutex_);
    if (pending_.size() == kCapacity) {
        pending_.pop_front();
    }
    pending_.push_back(std::move(entry));
}

void CTransmitHandles::dropNewest(size_t count) {
    std::lock_guard lock(mutex_);
    pending_.resize(pending_.size() - std::min(count, pending_.size()));
}

std::optional<uint32_t> CTransmitHandles::take(const PASSTHRU_MSG& report) {
    if (report.DataBuffer == nullptr && report.DataSize != 0) {
        return std::nullopt;
    }
    const uint8_t* begin = report.DataBuffer;
    const uint8_t* end = begin + report.DataSize;
    std::lock_guard lock(mutex_);
    const auto match = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) {
        return std::equal(p.data.begin(), p.data.end(), begin, end);
    });
    if (match == pending_.end()) {
        return std::nullopt;
    }
    const uint32_t handle = match->handle;
    pending_.erase(pending_.begin(), match + 1);
    return handle;
}

size_t CTransmitHandles::pending() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

} // namespace hx::passthru
