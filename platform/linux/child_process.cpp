// Child processes we keep track of. Waits use a pidfd, so a timed wait sleeps in poll().
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "../common/deadline.h"
#include "hx/platform/process.h"
#include "spawn.h"
#include "unique_fd.h"

namespace hx::platform {

namespace {

// Owns one spawned child and caches its exit code once reaped, after which wait() returns it at
// once and kill() does nothing; pidFd_ lets a wait sleep until the child ends, with short sleeps
// when it is not valid.
class ForkedChild final : public ChildProcess {
public:
    explicit ForkedChild(pid_t pid)
        : pid_(pid), pidFd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}

    // A child never reaped is killed and waited for here, so it does not outlive this object
    // unreaped; the hour only bounds that wait.
    ~ForkedChild() override {
        if (!exitCode_) {
            kill();
            wait(std::chrono::hours(1));
        }
    }

    uint32_t id() const override { return static_cast<uint32_t>(pid_); }

    std::optional<int> wait(Millis timeout) override {
        if (exitCode_) {
            return exitCode_;
        }
        const detail::Deadline deadline(timeout);
        for (;;) {
            // Reaping comes before the deadline check, so a zero timeout still collects a child
            // that has already ended.
            if (tryReap()) {
                return exitCode_;
            }
            if (deadline.expired()) {
                return std::nullopt;
            }
            if (pidFd_.valid()) {
                // A pidfd turns readable when its process ends, so poll wakes early and the next
                // pass reaps; the poll result itself is not needed.
                pollfd pfd{pidFd_.get(), POLLIN, 0};
                ::poll(&pfd, 1, deadline.pollMillis());
            } else {
                // Kernels without pidfd: check again shortly.
                std::this_thread::sleep_for(Millis{5});
            }
        }
    }

    void kill() override {
        if (!exitCode_) {
            ::kill(pid_, SIGKILL);
        }
    }

private:
    bool tryReap() {
        int status = 0;
        pid_t done;
        // waitpid is retried while a signal interrupts it.
        while ((done = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
        }
        if (done == 0) {
            return false;
        }
        if (done < 0) {
            // Nothing left to reap (someone else did): treat it as gone.
            exitCode_ = -1;
            return true;
        }
        // A child killed by a signal is reported shell-style: SIGKILL, signal 9, gives 137.
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }

    pid_t pid_;
    detail::UniqueFd pidFd_;
    std::optional<int> exitCode_;
};

} // namespace

std::unique_ptr<ChildProcess> startChildProcess(const std::filesystem::path& program,
                                                const std::vector<std::string>& args) {
    const pid_t pid = detail::spawnProgram(program, args, detail::SpawnMode::Child);
    // spawnProgram reports failure as a non-positive pid; no object is made for it.
    if (pid <= 0) {
        return nullptr;
    }
    return std::make_unique<ForkedChild>(pid);
}

} // namespace hx::platform
