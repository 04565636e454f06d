#pragma once
// The part of a stream socket that is the same on every system: sending all of a buffer,
// receiving exactly or some, one sender and one receiver at a time, and the statuses that end
// each. The backend supplies single non-blocking steps and the wait for readiness, which also
// ends when shutdown() fires its wake signal.
#include <atomic>
#include <cstddef>

#include "deadline.h"
#include "hx/platform/mutex.h"
#include "hx/platform/socket.h"

namespace hx::platform::detail {

enum class Want { Read, Write };
enum class Ready { Yes, Timeout, Woken, Failed };

// What one non-blocking send or receive did.
struct Step {
    enum Kind { Moved, Ended, Again, WouldBlock, Disconnected, Failed };
    Kind kind;
    size_t bytes = 0; // with Moved
};

class PolledStream : public StreamSocket {
public:
    IoResult sendAll(std::span<const std::byte> data, std::optional<Millis> timeout) final;
    IoResult recvExact(std::span<std::byte> data, std::optional<Millis> timeout) final;
    IoResult recvSome(std::span<std::byte> data, std::optional<Millis> timeout) final;
    void shutdown() final;

protected:
    virtual Step trySend(std::span<const std::byte> data) = 0;
    virtual Step tryRecv(std::span<std::byte> data) = 0;
    virtual Ready waitReady(Want want, const Deadline& deadline) = 0;
    // Ends both directions and fires the wake signal.
    virtual void stop() = 0;

private:
    // nullopt when the socket became ready; otherwise the status that ends the operation.
    std::optional<IoStatus> waitStatus(Want want, const Deadline& deadline);
    IoResult recvOnce(std::span<std::byte> data, const Deadline& deadline) HX_REQUIRES(recvMutex_);

    std::atomic<bool> shut_{false};
    Mutex sendMutex_;
    Mutex recvMutex_;
};

} // namespace hx::platform::detail
