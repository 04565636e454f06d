#include "spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "unique_fd.h"

namespace hx::platform::detail {

namespace {

void markInheritedDescriptorsCloseOnExec() {
    if (::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) == 0) {
        return;
    }
    // Older kernels: one by one.
    const long limit = ::sysconf(_SC_OPEN_MAX);
    const int last = (limit > 0 && limit < 65536) ? static_cast<int>(limit) : 65536;
    for (int fd = 3; fd < last; ++fd) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void execChild(const char* program, char* const* argv, int nullFd, int errorPipe) {
    if (nullFd >= 0) {
        ::setsid();
        ::dup2(nullFd, STDIN_FILENO);
        ::dup2(nullFd, STDOUT_FILENO);
        ::dup2(nullFd, STDERR_FILENO);
    }
    // Descriptors this process holds (sockets, locks, FIFOs) must not leak into the new program:
    // an inherited lock descriptor would keep a named mutex held after we are gone.
    markInheritedDescriptorsCloseOnExec();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(program, argv);
    const int err = errno;
    [[maybe_unused]] const ssize_t ignored = ::write(errorPipe, &err, sizeof err);
    ::_exit(127);
}

bool reapExited(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The pipe closes without data when exec succeeded; otherwise it carries exec's errno.
bool execSucceeded(int readEnd) {
    int execError = 0;
    ssize_t n;
    while ((n = ::read(readEnd, &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    return n == 0;
}

} // namespace

pid_t spawnProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                   SpawnMode mode) {
    // Everything the child needs is prepared before fork: allocating after it is not safe.
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(program.string());
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : owned) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    UniqueFd nullFd;
    if (mode == SpawnMode::Detached) {
        nullFd.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!nullFd.valid()) {
            return -1;
        }
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);

    const pid_t child = ::fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        if (mode == SpawnMode::Child) {
            execChild(owned.front().c_str(), argv.data(), -1, writeEnd.get());
        }
        // The intermediate child exits at once, so the program is adopted by init.
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            execChild(owned.front().c_str(), argv.data(), nullFd.get(), writeEnd.get());
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    writeEnd.reset();
    if (mode == SpawnMode::Detached) {
        if (!reapExited(child)) {
            return -1;
        }
        return execSucceeded(readEnd.get()) ? 0 : -1;
    }
    if (!execSucceeded(readEnd.get())) {
        reapExited(child);
        return -1;
    }
    return child;
}

} // namespace hx::platform::detail
