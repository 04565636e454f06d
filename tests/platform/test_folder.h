#pragma once
// A fresh folder per test, and environment variables pointed at it for the test's duration.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "hx/platform/system.h"

namespace hx::platform::test {

class TestFolder {
public:
    TestFolder() {
        static int counter = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("hx-platform-test-" + std::to_string(processId()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
    }
    ~TestFolder() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name), old_(environmentValue(name)) {
        put(name, value.c_str());
    }
    ~ScopedEnv() { put(name_, old_ ? old_->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Sets the variable, or removes it for null; started programs inherit the change.
    static void put(const char* name, const char* value) {
#if defined(_WIN32)
        ::_putenv_s(name, value != nullptr ? value : "");
#else
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
#endif
    }

    const char* name_;
    std::optional<std::string> old_;
};

} // namespace hx::platform::test
