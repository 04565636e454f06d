/*
 * Converts text between UTF-8 and UTF-16 with the Win32 code page functions, each in two passes:
 * one call measures the result and a second fills a string of exactly that size. systemMessage
 * turns a Windows error code into text.
 */
#include "wide_text.h"

#include <windows.h>

namespace hx::platform::detail {

std::wstring widen(std::string_view text) {
    // A zero length makes the conversion call fail, so empty input returns here.
    if (text.empty()) {
        return {};
    }
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    // If measuring fails, size is 0 and the result is empty.
    std::wstring out(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                          nullptr);
    return out;
}

std::string systemMessage(unsigned long error) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                              FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text =
        length > 0 ? narrow(std::wstring_view(buffer, length)) : "error " + std::to_string(error);
    if (buffer != nullptr) {
        ::LocalFree(buffer);
    }
    // Strips the CR LF and spaces the system text ends with.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

} // namespace hx::platform::detail
