#pragma once
// Objects shared between processes by name: auto-reset events that another program signals,
// a mutex that one process at a time holds, and a flag that one process at a time claims.
// On Linux they live in runtimeDirectory(); the kernel releases the mutex and the flag when
// their holder dies.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "hx/platform/sync.h"

namespace hx::platform {

namespace detail {
struct NamedEventNative;
}

class NamedEvent {
public:
    virtual ~NamedEvent() = default;
    // Signals the event (auto reset: one waiter consumes it; a pending signal stays set until then).
    virtual void set() = 0;
    // Clears a pending signal.
    virtual void reset() = 0;
    virtual const std::string& name() const = 0;
    // What waitForNamedOrLocal waits on; an event made outside the platform layer (a test fake)
    // has nothing and is never seen as signalled there.
    virtual detail::NamedEventNative* native() { return nullptr; }
};

// Creates or opens the named auto-reset event (not signalled when created); nullptr on failure.
std::unique_ptr<NamedEvent> createNamedEvent(std::string_view name);
// Signals a named event from any process without keeping it open; false if it cannot be reached.
bool signalNamedEvent(std::string_view name);

// Waits until one of the named events or the local stop event is signalled. Returns the index of
// the named event consumed, or events.size() when localStop was signalled (localStop is consumed
// as an auto-reset event would be), or nullopt on timeout.
std::optional<size_t> waitForNamedOrLocal(std::span<NamedEvent* const> events, Event& localStop,
                                          std::optional<Millis> timeout);

// A mutex shared by name between processes, released by the kernel if the holder dies.
class NamedMutex {
public:
    virtual ~NamedMutex() = default; // releases
};
// Takes the named mutex, waiting at most timeout (0: try once); nullptr when another process holds
// it (or another holder in this process: unlike a Windows mutex it is not recursive), or when it
// cannot be taken at all (see tryAcquireNamedMutex).
std::unique_ptr<NamedMutex> acquireNamedMutex(std::string_view name, Millis timeout = Millis{0});

// Why a named mutex or flag was not had.
enum class NamedLockFailure {
    None,
    HeldByAnother, // someone holds it; waiting longer may help
    Unusable,      // it cannot be taken at all: waiting does not help
};

struct NamedMutexAttempt {
    std::unique_ptr<NamedMutex> mutex; // set when taken
    NamedLockFailure failure = NamedLockFailure::None;
    std::string reason; // Unusable: what is wrong, naming the folder or file
};
// As acquireNamedMutex, telling a mutex held by another from one that cannot be taken (the runtime
// folder is not a folder, not private or another user's; the lock file is not a regular file or
// belongs to another user; ...). Only a mutex held by another is waited for.
NamedMutexAttempt tryAcquireNamedMutex(std::string_view name, Millis timeout = Millis{0});

// Why named mutexes and flags cannot be made in runtimeDirectory() (it is not a folder, not private,
// another user's, or cannot be created), or nullopt when they can.
std::optional<std::string> namedObjectsProblem();

// A flag claimed by one process at a time (the device-open flag). Held while the object lives.
class ProcessFlagClaim {
public:
    virtual ~ProcessFlagClaim() = default; // releases
};
// Claims the flag; nullptr when another process (or another claim in this one) holds it.
std::unique_ptr<ProcessFlagClaim> claimProcessFlag(std::string_view name);
// True while any process holds the flag.
bool isProcessFlagClaimed(std::string_view name);

struct ProcessFlagAttempt {
    std::unique_ptr<ProcessFlagClaim> claim; // set when claimed
    NamedLockFailure failure = NamedLockFailure::None;
    std::string reason; // Unusable: what is wrong, naming the folder or file
};
// As claimProcessFlag, telling a flag held by another from one that cannot be claimed.
ProcessFlagAttempt tryClaimProcessFlag(std::string_view name);

// Linux: $HX_RUNTIME_DIR, else $XDG_RUNTIME_DIR/ktazelmo, else /tmp/ktazelmo-<uid>. Created on demand
// (mode 0700). Names of events, mutexes and flags may hold any characters: they are encoded into
// file names that stay inside this folder.
std::filesystem::path runtimeDirectory();

} // namespace hx::platform
