// Named auto-reset events as FIFOs in the runtime folder. The creator keeps its FIFO open for
// reading and writing, so a byte written while nobody waits stays in the pipe: that byte is the
// pending signal. A waiter consumes the signal by draining the pipe.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "../common/event_access.h"
#include "../common/deadline.h"
#include "hx/platform/named.h"
#include "runtime_files.h"
#include "unique_fd.h"

namespace hx::platform {

namespace detail {
struct NamedEventNative {
    int fd;
};
} // namespace detail

namespace {

using detail::UniqueFd;

bool isOurFifo(int fd) {
    struct stat facts {};
    return ::fstat(fd, &facts) == 0 && S_ISFIFO(facts.st_mode) && facts.st_uid == ::geteuid();
}

// Reads everything pending; true when there was at least one byte.
bool drain(int fd) {
    bool any = false;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            any = true;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return any;
        }
    }
}

void writeSignal(int fd) {
    const char byte = 1;
    // A full pipe already holds a pending signal, and auto reset counts it once anyway.
    while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

class FifoNamedEvent final : public NamedEvent {
public:
    FifoNamedEvent(std::string name, UniqueFd fd)
        : name_(std::move(name)), fd_(std::move(fd)), native_{fd_.get()} {}

    void set() override { writeSignal(fd_.get()); }
    void reset() override { drain(fd_.get()); }
    const std::string& name() const override { return name_; }
    detail::NamedEventNative* native() override { return &native_; }

private:
    std::string name_;
    UniqueFd fd_;
    detail::NamedEventNative native_;
};

// Wakes a poll() through an eventfd when the in-process stop event is set.
class DescriptorWaiter final : public detail::EventWaiter {
public:
    DescriptorWaiter() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    bool valid() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }
    void wake() override {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(fd_.get(), &one, sizeof one);
    }
    void clear() {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t ignored = ::read(fd_.get(), &count, sizeof count);
    }

private:
    UniqueFd fd_;
};

std::optional<size_t> consumeFirst(std::span<NamedEvent* const> events, Event& localStop) {
    for (size_t i = 0; i < events.size(); ++i) {
        if (auto* native = events[i]->native(); native != nullptr && drain(native->fd)) {
            return i;
        }
    }
    if (detail::EventAccess::tryConsume(localStop)) {
        return events.size();
    }
    return std::nullopt;
}

} // namespace

std::unique_ptr<NamedEvent> createNamedEvent(std::string_view name) {
    const auto path = detail::runtimeObjectPath("event", name);
    if (!path) {
        return nullptr;
    }
    if (::mkfifo(path->c_str(), 0600) != 0 && errno != EEXIST) {
        return nullptr;
    }
    // Opened for reading and writing, so the open never waits for a peer and a pending signal
    // survives until somebody consumes it.
    UniqueFd fd(::open(path->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid() || !isOurFifo(fd.get())) {
        return nullptr;
    }
    return std::make_unique<FifoNamedEvent>(std::string(name), std::move(fd));
}

bool signalNamedEvent(std::string_view name) {
    const auto path = detail::runtimeObjectPath("event", name);
    if (!path) {
        return false;
    }
    // Write-only and non-blocking: fails at once (ENXIO) when no process holds the event open.
    UniqueFd fd(::open(path->c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid() || !isOurFifo(fd.get())) {
        return false;
    }
    writeSignal(fd.get());
    return true;
}

std::optional<size_t> waitForNamedOrLocal(std::span<NamedEvent* const> events, Event& localStop,
                                          std::optional<Millis> timeout) {
    DescriptorWaiter stopWaiter;
    if (!stopWaiter.valid()) {
        return std::nullopt;
    }
    detail::EventAccess::addWaiter(localStop, stopWaiter);
    std::vector<pollfd> fds;
    fds.push_back({stopWaiter.fd(), POLLIN, 0});
    for (NamedEvent* event : events) {
        if (auto* native = event->native()) {
            fds.push_back({native->fd, POLLIN, 0});
        }
    }
    const detail::Deadline deadline(timeout);
    std::optional<size_t> result;
    for (;;) {
        // The stop waiter is registered before this check, so a set() racing with it is not lost.
        result = consumeFirst(events, localStop);
        if (result) {
            break;
        }
        const int n = ::poll(fds.data(), fds.size(), deadline.pollMillis());
        if (n < 0 && errno != EINTR) {
            break;
        }
        if (n == 0) {
            // Time is up; a signal that arrived at the last moment still counts.
            result = consumeFirst(events, localStop);
            break;
        }
        stopWaiter.clear();
        // Another process may have consumed the signal first; then this is just another round.
    }
    detail::EventAccess::removeWaiter(localStop, stopWaiter);
    return result;
}

} // namespace hx::platform
