#include "file_store.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cwctype>

namespace hx::platform::detail {

std::optional<std::string> readSmallFile(const std::filesystem::path& path, size_t maxBytes,
                                         std::string_view kind) {
    const auto refuse = [&](std::string_view why) { return refuseSmallFile(path, kind, why); };
    // A link is not followed: what it names is not this file.
    UniqueHandle file(::CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION facts{};
    if (::GetFileType(file.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file.get(), &facts) ||
        (facts.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return refuse("is not a regular file");
    }
    const std::string tooLarge = tooLargeReason(maxBytes);
    const uint64_t size = (static_cast<uint64_t>(facts.nFileSizeHigh) << 32) | facts.nFileSizeLow;
    if (size > maxBytes) {
        return refuse(tooLarge);
    }
    std::string content;
    content.reserve(static_cast<size_t>(size));
    char buffer[4096];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) {
            return std::nullopt;
        }
        if (n == 0) {
            return content;
        }
        // The file may grow while it is read; the limit holds all the same.
        if (n > maxBytes - content.size()) {
            return refuse(tooLarge);
        }
        content.append(buffer, n);
    }
}

bool replaceFileContent(const std::filesystem::path& path, std::string_view content) {
    // A name of its own per writer, so two processes can never share a half-written file.
    static std::atomic<unsigned> counter{0};
    auto temp = path;
    temp += ".tmp" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter.fetch_add(1));
    bool written = false;
    {
        UniqueHandle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) {
            return false;
        }
        DWORD n = 0;
        written = ::WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &n, nullptr) &&
                  n == content.size() && ::FlushFileBuffers(file.get());
    }
    if (!written ||
        !::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ::DeleteFileW(temp.c_str());
        return false;
    }
    return true;
}

namespace {

// The kernel name of a file's rewrite lock: the same for every spelling of the path that Windows
// takes as the same file (case, separators).
std::wstring rewriteLockName(const std::filesystem::path& file) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(file, error);
    std::wstring text = (error ? file : absolute).lexically_normal().make_preferred().wstring();
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const wchar_t c : text) {
        hash = (hash ^ static_cast<uint64_t>(std::towlower(c))) * 0x100000001b3ULL;
    }
    return L"hx-file-rewrite-" + std::to_wstring(hash);
}

} // namespace

FileRewriteLock::FileRewriteLock(const std::filesystem::path& file)
    : mutex_(::CreateMutexW(nullptr, FALSE, rewriteLockName(file).c_str())) {
    if (!mutex_.valid()) {
        return;
    }
    // Taken and let go by the same thread, within one read-modify-write.
    const DWORD status = ::WaitForSingleObject(mutex_.get(), 2000);
    held_ = status == WAIT_OBJECT_0 || status == WAIT_ABANDONED;
}

FileRewriteLock::~FileRewriteLock() {
    if (held_) {
        ::ReleaseMutex(mutex_.get());
    }
}

} // namespace hx::platform::detail
