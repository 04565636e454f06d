// The named mutex as a kernel mutex and the process flag as a named kernel object. The kernel
// hands an abandoned mutex to the next waiter and destroys a flag object with its last handle, so
// a holder that dies releases both.
#include <windows.h>

#include <future>
#include <thread>

#include "hx/platform/named.h"
#include "hx/platform/system.h"
#include "kernel_names.h"
#include "unique_handle.h"
#include "wide_text.h"

namespace hx::platform {

namespace {

using detail::UniqueHandle;

DWORD waitMillis(Millis timeout) {
    const auto count = timeout.count();
    return count <= 0                                  ? 0
           : count >= static_cast<long long>(INFINITE) ? INFINITE - 1
                                                       : static_cast<DWORD>(count);
}

struct Outcome {
    NamedLockFailure failure = NamedLockFailure::None;
    std::string reason;
};

// A kernel mutex belongs to the thread that took it, and the same thread may take it again.
// Neither fits a holder object that any thread may destroy and that a second acquisition in this
// process must not share, so each hold has a thread of its own that takes the mutex, keeps it
// until the holder is destroyed, and lets it go.
class KernelMutexHolder final : public NamedMutex {
public:
    KernelMutexHolder() : release_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

    ~KernelMutexHolder() override {
        ::SetEvent(release_.get());
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    Outcome start(std::string_view name, Millis timeout) {
        if (!release_.valid()) {
            return {NamedLockFailure::Unusable,
                    "mutex \"" + std::string(name) + "\": no event for its holder"};
        }
        std::promise<Outcome> taken;
        auto outcome = taken.get_future();
        thread_ = std::thread(
            [this, kernelName = detail::kernelObjectName("mutex", name), label = std::string(name), timeout,
             taken = std::move(taken)]() mutable { hold(kernelName, label, timeout, taken); });
        return outcome.get();
    }

private:
    void hold(const std::wstring& kernelName, const std::string& label, Millis timeout,
              std::promise<Outcome>& taken) {
        UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, kernelName.c_str()));
        if (!mutex.valid()) {
            // Most often the name belongs to another kind of object: waiting does not help.
            taken.set_value({NamedLockFailure::Unusable, "mutex \"" + label + "\" cannot be made: " +
                                                             detail::systemMessage(::GetLastError())});
            return;
        }
        const DWORD status = ::WaitForSingleObject(mutex.get(), waitMillis(timeout));
        if (status == WAIT_TIMEOUT) {
            taken.set_value({NamedLockFailure::HeldByAnother, {}});
            return;
        }
        if (status != WAIT_OBJECT_0 && status != WAIT_ABANDONED) {
            taken.set_value({NamedLockFailure::Unusable, "mutex \"" + label + "\" cannot be taken: " +
                                                             detail::systemMessage(::GetLastError())});
            return;
        }
        // An abandoned mutex is ours all the same: its last holder died while holding it.
        taken.set_value({});
        ::WaitForSingleObject(release_.get(), INFINITE);
        ::ReleaseMutex(mutex.get());
    }

    UniqueHandle release_;
    std::thread thread_;
};

class KernelFlagClaim final : public ProcessFlagClaim {
public:
    explicit KernelFlagClaim(UniqueHandle object) : object_(std::move(object)) {}

private:
    UniqueHandle object_; // the flag is claimed while this handle is the object's only one
};

} // namespace

NamedMutexAttempt tryAcquireNamedMutex(std::string_view name, Millis timeout) {
    auto holder = std::make_unique<KernelMutexHolder>();
    Outcome outcome = holder->start(name, timeout);
    if (outcome.failure != NamedLockFailure::None) {
        return {nullptr, outcome.failure, std::move(outcome.reason)};
    }
    return {std::move(holder), NamedLockFailure::None, {}};
}

std::unique_ptr<NamedMutex> acquireNamedMutex(std::string_view name, Millis timeout) {
    return tryAcquireNamedMutex(name, timeout).mutex;
}

ProcessFlagAttempt tryClaimProcessFlag(std::string_view name) {
    const std::wstring kernelName = detail::kernelObjectName("flag", name);
    UniqueHandle object(::CreateMutexW(nullptr, FALSE, kernelName.c_str()));
    const DWORD error = ::GetLastError();
    if (!object.valid()) {
        return {nullptr, NamedLockFailure::Unusable,
                "flag \"" + std::string(name) + "\" cannot be made: " + detail::systemMessage(error)};
    }
    // The object existed: another claim holds it (or a probe looks at it this very moment).
    if (error == ERROR_ALREADY_EXISTS) {
        return {nullptr, NamedLockFailure::HeldByAnother, {}};
    }
    return {std::make_unique<KernelFlagClaim>(std::move(object)), NamedLockFailure::None, {}};
}

std::unique_ptr<ProcessFlagClaim> claimProcessFlag(std::string_view name) {
    return tryClaimProcessFlag(name).claim;
}

bool isProcessFlagClaimed(std::string_view name) {
    const std::wstring kernelName = detail::kernelObjectName("flag", name);
    UniqueHandle object(::OpenMutexW(SYNCHRONIZE, FALSE, kernelName.c_str()));
    return object.valid();
}

std::optional<std::string> namedObjectsProblem() {
    // Kernel objects need no folder: nothing outside this process can make them unusable for all.
    return std::nullopt;
}

std::filesystem::path runtimeDirectory() {
    std::filesystem::path dir;
    if (auto configured = environmentValue("HX_RUNTIME_DIR"); configured && !configured->empty()) {
        dir = std::filesystem::path(detail::widen(*configured));
    } else if (auto local = environmentValue("LOCALAPPDATA"); local && !local->empty()) {
        dir = std::filesystem::path(detail::widen(*local)) / "KTAZelmo";
    } else {
        std::error_code error;
        dir = std::filesystem::temp_directory_path(error) / "KTAZelmo";
    }
    ensureDirectory(dir);
    return dir;
}

} // namespace hx::platform
