// Child processes we keep track of, through their process handles.
#include <windows.h>

#include "hx/platform/process.h"
#include "spawn.h"

namespace hx::platform {

namespace {

// What a killed child reports: the value a Linux child ended by SIGKILL gives, so callers read
// one code for "ended by force" on both platforms.
constexpr UINT killedExitCode = 128 + 9;

DWORD waitMillis(Millis timeout) {
    const auto count = timeout.count();
    return count <= 0                                  ? 0
           : count >= static_cast<long long>(INFINITE) ? INFINITE - 1
                                                       : static_cast<DWORD>(count);
}

class WindowsChild final : public ChildProcess {
public:
    WindowsChild(detail::UniqueHandle process, uint32_t id) : process_(std::move(process)), id_(id) {}

    ~WindowsChild() override {
        if (!exitCode_) {
            kill();
            ::WaitForSingleObject(process_.get(), INFINITE);
        }
    }

    uint32_t id() const override { return id_; }

    std::optional<int> wait(Millis timeout) override {
        if (exitCode_) {
            return exitCode_;
        }
        if (::WaitForSingleObject(process_.get(), waitMillis(timeout)) != WAIT_OBJECT_0) {
            return std::nullopt;
        }
        DWORD code = 0;
        exitCode_ = ::GetExitCodeProcess(process_.get(), &code) ? static_cast<int>(code) : -1;
        return exitCode_;
    }

    void kill() override {
        if (!exitCode_) {
            ::TerminateProcess(process_.get(), killedExitCode);
        }
    }

private:
    detail::UniqueHandle process_;
    uint32_t id_;
    std::optional<int> exitCode_;
};

} // namespace

std::unique_ptr<ChildProcess> startChildProcess(const std::filesystem::path& program,
                                                const std::vector<std::string>& args) {
    auto spawned = detail::spawnProgram(program, args, detail::SpawnMode::Child);
    if (!spawned.process.valid()) {
        return nullptr;
    }
    return std::make_unique<WindowsChild>(std::move(spawned.process), spawned.id);
}

} // namespace hx::platform
