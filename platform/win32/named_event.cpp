// Named auto-reset events as kernel event objects: the object keeps a pending signal until a
// waiter consumes it, and disappears with the last handle.
#include <windows.h>

#include <vector>

#include "../common/event_access.h"
#include "hx/platform/named.h"
#include "kernel_names.h"
#include "unique_handle.h"

namespace hx::platform {

namespace detail {
struct NamedEventNative {
    HANDLE handle;
};
} // namespace detail

namespace {

using detail::UniqueHandle;

class KernelNamedEvent final : public NamedEvent {
public:
    KernelNamedEvent(std::string name, UniqueHandle handle)
        : name_(std::move(name)), handle_(std::move(handle)), native_{handle_.get()} {}

    void set() override { ::SetEvent(handle_.get()); }
    void reset() override { ::ResetEvent(handle_.get()); }
    const std::string& name() const override { return name_; }
    detail::NamedEventNative* native() override { return &native_; }

private:
    std::string name_;
    UniqueHandle handle_;
    detail::NamedEventNative native_;
};

// Wakes WaitForMultipleObjects through an event of its own when the in-process stop event is set.
class HandleWaiter final : public detail::EventWaiter {
public:
    HandleWaiter() : event_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    bool valid() const { return event_.valid(); }
    HANDLE handle() const { return event_.get(); }
    void wake() override { ::SetEvent(event_.get()); }

private:
    UniqueHandle event_;
};

DWORD waitMillis(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
    if (!deadline) {
        return INFINITE;
    }
    const auto left = std::chrono::ceil<Millis>(*deadline - std::chrono::steady_clock::now()).count();
    return left <= 0 ? 0 : left >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(left);
}

} // namespace

std::unique_ptr<NamedEvent> createNamedEvent(std::string_view name) {
    const std::wstring kernelName = detail::kernelObjectName("event", name);
    UniqueHandle handle(::CreateEventW(nullptr, FALSE, FALSE, kernelName.c_str()));
    if (!handle.valid()) {
        return nullptr;
    }
    return std::make_unique<KernelNamedEvent>(std::string(name), std::move(handle));
}

bool signalNamedEvent(std::string_view name) {
    const std::wstring kernelName = detail::kernelObjectName("event", name);
    // Opening fails when no process holds the event: nobody would ever see the signal.
    UniqueHandle handle(::OpenEventW(EVENT_MODIFY_STATE, FALSE, kernelName.c_str()));
    return handle.valid() && ::SetEvent(handle.get());
}

std::optional<size_t> waitForNamedOrLocal(std::span<NamedEvent* const> events, Event& localStop,
                                          std::optional<Millis> timeout) {
    HandleWaiter stopWaiter;
    if (!stopWaiter.valid()) {
        return std::nullopt;
    }
    std::vector<HANDLE> handles;
    std::vector<size_t> indexOf; // position in `events` of each handle
    for (size_t i = 0; i < events.size(); ++i) {
        if (auto* native = events[i]->native()) {
            handles.push_back(native->handle);
            indexOf.push_back(i);
        }
    }
    // One handle is the stop waiter's.
    if (handles.size() + 1 > MAXIMUM_WAIT_OBJECTS) {
        return std::nullopt;
    }
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (timeout) {
        deadline = std::chrono::steady_clock::now() + *timeout;
    }
    detail::EventAccess::addWaiter(localStop, stopWaiter);
    handles.push_back(stopWaiter.handle());
    const DWORD count = static_cast<DWORD>(handles.size());
    std::optional<size_t> result;
    for (;;) {
        // Named events first, without waiting: the lowest signalled one is consumed, as
        // WaitForMultipleObjects consumes only the auto-reset event it reports.
        if (count > 1) {
            const DWORD named = ::WaitForMultipleObjects(count - 1, handles.data(), FALSE, 0);
            if (named < WAIT_OBJECT_0 + count - 1) {
                result = indexOf[named - WAIT_OBJECT_0];
                break;
            }
        }
        // The stop waiter is registered before this check, so a set() racing with it is not lost.
        if (detail::EventAccess::tryConsume(localStop)) {
            result = events.size();
            break;
        }
        const DWORD status = ::WaitForMultipleObjects(count, handles.data(), FALSE, waitMillis(deadline));
        if (status == WAIT_TIMEOUT) {
            // A stop set at the last moment still counts.
            if (detail::EventAccess::tryConsume(localStop)) {
                result = events.size();
            }
            break;
        }
        if (status < WAIT_OBJECT_0 + count - 1) {
            result = indexOf[status - WAIT_OBJECT_0];
            break;
        }
        if (status != WAIT_OBJECT_0 + count - 1) {
            break; // the wait itself failed
        }
        // Woken by the stop event: the next round consumes it, after any named event.
    }
    detail::EventAccess::removeWaiter(localStop, stopWaiter);
    return result;
}

} // namespace hx::platform
