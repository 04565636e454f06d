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
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace hx::platform::test
