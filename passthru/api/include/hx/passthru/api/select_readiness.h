#pragma once
// Whether a channel has received messages waiting to be read (PassThruSelect's readiness test).
//
// The channel base answers it through hasReceivedMessages(); until its owner adds that member,
// a channel never counts as ready here (PassThruSelect then reports an empty buffer or a time-out).
#include "hx/passthru/channels/ProtocolBase.h"

namespace hx::passthru {

template <typename Channel> bool hasReceivedMessages(const Channel& channel) {
    if constexpr (requires { channel.hasReceivedMessages(); })
        return channel.hasReceivedMessages();
    else
        return false;
}

} // namespace hx::passthru
