#pragma once
// Child processes that the caller keeps track of: started, waited for with a limit, killed.
// (startDetachedProcess in system.h is for programs that must outlive us.)
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hx/platform/sync.h"

namespace hx::platform {

class ChildProcess {
public:
    virtual ~ChildProcess() = default; // kills the child if it still runs and reaps it
    virtual uint32_t id() const = 0;
    // The exit code once the child has ended (128 + signal number when a signal ended it), or
    // nullopt if it still runs after timeout.
    virtual std::optional<int> wait(Millis timeout) = 0;
    // Ends the child at once, as a crash would.
    virtual void kill() = 0;
};

// Starts program with args (standard streams inherited); nullptr when it cannot be started.
std::unique_ptr<ChildProcess> startChildProcess(const std::filesystem::path& program,
                                                const std::vector<std::string>& args);

} // namespace hx::platform
