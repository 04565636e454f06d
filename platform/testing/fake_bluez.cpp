// A private bus and a scripted org.bluez for the device-enumeration tests.
#include "fake_bluez.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

// Passed to posix_spawnp so the daemon inherits this process's environment.
extern char** environ;

namespace hx::platform::testing {

namespace {

// Long enough for a loaded CI machine to start a daemon; it is ready in milliseconds.
constexpr int kDaemonStartMillis = 20000;

// Reads one byte at a time, so nothing past the newline is consumed. Timeout, end of file, a read
// error, or a deadline reached with only part of a line all give an empty string. The deadline
// runs on the monotonic clock: with 20000 ms allowed and 1500 elapsed, poll waits at most 18500.
std::string readLine(int fd, int timeoutMillis) {
    std::string line;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed >= timeoutMillis) {
            return {};
        }
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(timeoutMillis - elapsed)) <= 0) {
            // An interrupted or timed-out poll loops back, and the elapsed check then ends the
            // wait once the deadline has passed.
            continue;
        }
        char c = 0;
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return {};
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
}

// Each value is wrapped in a variant whose inner signature follows the alternative held. A bool is
// passed as int, as sd_bus_message_append takes for 'b'.
int append(sd_bus_message* m, const FakeValue& value) {
    return std::visit(
        [m](const auto& v) -> int {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return sd_bus_message_append(m, "v", "s", v.c_str());
            } else if constexpr (std::is_same_v<T, bool>) {
                return sd_bus_message_append(m, "v", "b", static_cast<int>(v));
            } else if constexpr (std::is_same_v<T, uint32_t>) {
                return sd_bus_message_append(m, "v", "u", v);
            } else if constexpr (std::is_same_v<T, int32_t>) {
                return sd_bus_message_append(m, "v", "i", v);
            } else {
                // The string list is built by hand as a variant holding an array of strings. The
                // two containers are closed innermost first, and the first negative code is
                // returned.
                int r = sd_bus_message_open_container(m, 'v', "as");
                if (r >= 0) {
                    r = sd_bus_message_open_container(m, 'a', "s");
                }
                for (const auto& text : v) {
                    if (r >= 0) {
                        r = sd_bus_message_append_basic(m, 's', text.c_str());
                    }
                }
                if (r >= 0) {
                    r = sd_bus_message_close_container(m);
                }
                return r >= 0 ? sd_bus_message_close_container(m) : r;
            }
        },
        value);
}

// Builds the a{oa{sa{sv}}} body of a GetManagedObjects reply. Once any step fails, every later
// step is skipped, so the first negative sd-bus code is what returns. Each open container is
// closed innermost first.
int appendObjects(sd_bus_message* m, const std::vector<FakeObject>& objects) {
    int r = sd_bus_message_open_container(m, 'a', "{oa{sa{sv}}}");
    for (const auto& object : objects) {
        r = r < 0 ? r : sd_bus_message_open_container(m, 'e', "oa{sa{sv}}");
        r = r < 0 ? r : sd_bus_message_append_basic(m, 'o', object.path.c_str());
        r = r < 0 ? r : sd_bus_message_open_container(m, 'a', "{sa{sv}}");
        for (const auto& interface : object.interfaces) {
            r = r < 0 ? r : sd_bus_message_open_container(m, 'e', "sa{sv}");
            r = r < 0 ? r : sd_bus_message_append_basic(m, 's', interface.name.c_str());
            r = r < 0 ? r : sd_bus_message_open_container(m, 'a', "{sv}");
            for (const auto& [name, value] : interface.properties) {
                r = r < 0 ? r : sd_bus_message_open_container(m, 'e', "sv");
                r = r < 0 ? r : sd_bus_message_append_basic(m, 's', name.c_str());
                r = r < 0 ? r : append(m, value);
                r = r < 0 ? r : sd_bus_message_close_container(m);
            }
            // Closes the property array, then the interface's dict entry.
            r = r < 0 ? r : sd_bus_message_close_container(m);
            r = r < 0 ? r : sd_bus_message_close_container(m);
        }
        // Closes the interface array, then the object's dict entry.
        r = r < 0 ? r : sd_bus_message_close_container(m);
        r = r < 0 ? r : sd_bus_message_close_container(m);
    }
    return r < 0 ? r : sd_bus_message_close_container(m);
}

} // namespace

// The daemon's stdout goes to a pipe; the daemon prints its address there once it listens. If the
// pipe or the spawn fails, address_ stays empty. If the spawn fails, pid_ also stays -1.
PrivateBus::PrivateBus(const std::string& socketDir) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // Its complaints about limits it may not raise would only clutter the test output.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char program[] = "dbus-daemon";
    char session[] = "--session";
    char nofork[] = "--nofork";
    char print[] = "--print-address";
    std::string addressArg = "--address=unix:dir=" + socketDir;
    char* argv[] = {program, session, nofork, print, addressArg.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end is closed first, so a daemon that dies before printing gives end of
    // file instead of a wait for the full timeout.
    close(out[1]);
    if (spawned == 0) {
        // The pid is kept even when no address arrives, so the destructor still kills and reaps
        // the daemon.
        pid_ = pid;
        // The daemon prints its address once it listens.
        address_ = readLine(out[0], kDaemonStartMillis);
    }
    close(out[0]);
}

PrivateBus::~PrivateBus() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // Retried on EINTR, so the killed daemon is reaped and leaves no zombie.
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

// Shared by FakeBluez and its serving thread. The objects and the silent flag are set before the
// thread starts and not changed afterwards.
struct FakeBluez::State {
    std::vector<FakeObject> objects;
    bool silent = false;
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    int stopFd = -1;
    bool ready = false;
    std::thread thread;

    // Runs on the serving thread for messages to "/". Returning 0 leaves a message unhandled here;
    // returning 1 marks it taken.
    static int onMessage(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
        auto* state = static_cast<State*>(userdata);
        if (!sd_bus_message_is_method_call(m, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects")) {
            return 0;
        }
        if (state->silent) {
            return 1; // taken, never answered
        }
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_return(m, &reply);
        r = r < 0 ? r : appendObjects(reply, state->objects);
        r = r < 0 ? r : sd_bus_send(state->bus, reply, nullptr);
        // The reply reference is dropped whether building or sending it failed or not.
        sd_bus_message_unref(reply);
        return r < 0 ? r : 1;
    }

    // Drains all pending work with sd_bus_process, then polls the bus descriptor and the stop
    // eventfd together. The loop ends on a processing error, a poll failure other than EINTR, or
    // any event on the stop descriptor.
    void serve() {
        for (;;) {
            int r = 0;
            while ((r = sd_bus_process(bus, nullptr)) > 0) {
            }
            if (r < 0) {
                return;
            }
            uint64_t until = 0;
            int timeoutMillis = -1;
            // The bus gives an absolute monotonic deadline in microseconds, or UINT64_MAX for
            // none. It is turned into milliseconds rounded up, so 1500 µs ahead waits 2 ms rather
            // than waking early; a deadline already past polls with 0.
            if (sd_bus_get_timeout(bus, &until) >= 0 && until != UINT64_MAX) {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                const uint64_t nowMicros = static_cast<uint64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
                timeoutMillis = until > nowMicros ? static_cast<int>((until - nowMicros + 999) / 1000) : 0;
            }
            pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                             {stopFd, POLLIN, 0}};
            if (poll(fds, 2, timeoutMillis) < 0 && errno != EINTR) {
                return;
            }
            // Checked after poll, so a stop request ends the loop even when the bus also has work.
            if (fds[1].revents != 0) {
                return;
            }
        }
    }
};

// Any setup failure returns early, leaving ready() false and no thread started. The destructor
// still releases whatever was acquired.
FakeBluez::FakeBluez(const std::string& busAddress, std::vector<FakeObject> objects, bool silent)
    : state_(std::make_unique<State>()) {
    state_->objects = std::move(objects);
    state_->silent = silent;
    state_->stopFd = eventfd(0, EFD_CLOEXEC);
    if (state_->stopFd < 0 || sd_bus_new(&state_->bus) < 0) {
        return;
    }
    sd_bus* bus = state_->bus;
    if (sd_bus_set_address(bus, busAddress.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0 ||
        sd_bus_add_object(bus, &state_->slot, "/", &State::onMessage, state_.get()) < 0 ||
        sd_bus_request_name(bus, "org.bluez", 0) < 0) {
        return;
    }
    state_->ready = true;
    // The thread is started last, after ready is set. It holds a raw State pointer, which the
    // unique_ptr keeps at one address until the destructor has joined it.
    state_->thread = std::thread([state = state_.get()] { state->serve(); });
}

// The eventfd is signalled and the thread joined before the bus is touched, so the serving thread
// never uses a bus that is being closed.
FakeBluez::~FakeBluez() {
    if (state_->thread.joinable()) {
        const uint64_t one = 1;
        (void)!write(state_->stopFd, &one, sizeof one);
        state_->thread.join();
    }
    sd_bus_slot_unref(state_->slot);
    if (state_->bus != nullptr) {
        sd_bus_close(state_->bus);
        sd_bus_unref(state_->bus);
    }
    if (state_->stopFd >= 0) {
        close(state_->stopFd);
    }
}

bool FakeBluez::ready() const {
    return state_->ready;
}

} // namespace hx::platform::testing
