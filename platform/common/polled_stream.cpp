/*
 * Turns the backend's single non-blocking steps into whole operations. Each loop tries a step,
 * retries at once on Again, waits for readiness on WouldBlock and ends on anything else.
 * sendMutex_ and recvMutex_ allow one sender and one receiver at a time. shut_ is checked before
 * every step so shutdown() stops both loops, and stop() wakes any waiter, whose Woken result
 * becomes Closed.
 */
#include "polled_stream.h"

namespace hx::platform::detail {

namespace {
// The status a send or receive ends with when a step neither moved bytes nor has to wait.
IoStatus endStatus(Step::Kind kind) {
    return kind == Step::Ended || kind == Step::Disconnected ? IoStatus::Closed : IoStatus::Error;
}
} // namespace

IoResult PolledStream::sendAll(std::span<const std::byte> data, std::optional<Millis> timeout) {
    MutexLock lock(sendMutex_);
    // One deadline covers the whole call, so a 100 ms timeout bounds all the waits together rather
    // than each wait.
    const Deadline deadline(timeout);
    size_t sent = 0;
    while (sent < data.size()) {
        if (shut_.load()) {
            return {IoStatus::Closed, sent};
        }
        const Step step = trySend(data.subspan(sent));
        switch (step.kind) {
        case Step::Moved:
            // After a partial send, the next try starts just past the bytes already taken.
            sent += step.bytes;
            continue;
        case Step::Again:
            continue;
        case Step::WouldBlock:
            if (auto status = waitStatus(Want::Write, deadline)) {
                return {*status, sent};
            }
            continue;
        case Step::Ended:
            // A send that moves nothing without saying why has failed.
            return {IoStatus::Error, sent};
        case Step::Disconnected:
        case Step::Failed:
            break;
        }
        return {endStatus(step.kind), sent};
    }
    return {IoStatus::Ok, sent};
}

IoResult PolledStream::recvExact(std::span<std::byte> data, std::optional<Millis> timeout) {
    MutexLock lock(recvMutex_);
    const Deadline deadline(timeout);
    size_t got = 0;
    while (got < data.size()) {
        const IoResult part = recvOnce(data.subspan(got), deadline);
        // Bytes received before a failure still count in the result, so the caller knows how far
        // the buffer was filled.
        got += part.bytes;
        if (part.status != IoStatus::Ok) {
            return {part.status, got};
        }
    }
    return {IoStatus::Ok, got};
}

IoResult PolledStream::recvSome(std::span<std::byte> data, std::optional<Millis> timeout) {
    // An empty buffer returns at once, without the lock or any call to the backend.
    if (data.empty()) {
        return {IoStatus::Ok, 0};
    }
    MutexLock lock(recvMutex_);
    return recvOnce(data, Deadline(timeout));
}

void PolledStream::shutdown() {
    // The flag is set before stop(), so a loop woken by it sees the shutdown on its next check and
    // reports Closed.
    shut_.store(true);
    stop();
}

std::optional<IoStatus> PolledStream::waitStatus(Want want, const Deadline& deadline) {
    switch (waitReady(want, deadline)) {
    case Ready::Yes:
        return std::nullopt;
    case Ready::Timeout:
        return IoStatus::Timeout;
    case Ready::Woken:
        return IoStatus::Closed;
    case Ready::Failed:
        break;
    }
    return IoStatus::Error;
}

// One reader at a time: a second would take bytes out of the middle of the first one's message.
IoResult PolledStream::recvOnce(std::span<std::byte> data, const Deadline& deadline) {
    for (;;) {
        if (shut_.load()) {
            return {IoStatus::Closed, 0};
        }
        const Step step = tryRecv(data);
        switch (step.kind) {
        case Step::Moved:
            return {IoStatus::Ok, step.bytes};
        case Step::Again:
            continue;
        case Step::WouldBlock:
            if (auto status = waitStatus(Want::Read, deadline)) {
                return {*status, 0};
            }
            continue;
        // For a receive, Ended means the peer closed and yields Closed, unlike in sendAll.
        case Step::Ended:
        case Step::Disconnected:
        case Step::Failed:
            break;
        }
        return {endStatus(step.kind), 0};
    }
}

} // namespace hx::platform::detail
