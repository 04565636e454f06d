#include "output_file.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace hx::lt {

OutputFile::OutputFile() : buffer_(std::make_unique_for_overwrite<char[]>(kBufferSize)) {}

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::openStaged(const std::string& path) {
    discard();
    // A fresh name each attempt; "x" refuses to reuse a file that already exists.
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string staged = path + ".part" + std::to_string(serial.fetch_add(1));
        file_.reset(std::fopen(staged.c_str(), "wbx"));
        if (file_) {
            stagedPath_ = std::move(staged);
            finalPath_ = path;
            used_ = 0;
            failed_ = false;
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

bool OutputFile::openDirect(const std::string& path, bool append) {
    discard();
    file_.reset(std::fopen(path.c_str(), append ? "ab" : "wb"));
    if (!file_) {
        return false;
    }
    finalPath_ = path;
    stagedPath_.clear();
    used_ = 0;
    failed_ = false;
    return true;
}

void OutputFile::drain() {
    if (used_ > 0 && file_) {
        if (std::fwrite(buffer_.get(), 1, used_, file_.get()) != used_) {
            failed_ = true;
        }
    }
    used_ = 0;
}

bool OutputFile::flush() {
    drain();
    if (file_ && std::fflush(file_.get()) != 0) {
        failed_ = true;
    }
    return !failed_;
}

bool OutputFile::commit() {
    if (!file_) {
        return false;
    }
    flush();
    const bool closed = std::fclose(file_.release()) == 0;
    if (!closed || failed_) {
        failed_ = true;
        if (!stagedPath_.empty()) {
            std::remove(stagedPath_.c_str());
            stagedPath_.clear();
        }
        return false;
    }
    if (!stagedPath_.empty()) {
        std::error_code ec;
        std::filesystem::rename(stagedPath_, finalPath_, ec);
        if (ec) {
            std::remove(stagedPath_.c_str());
            stagedPath_.clear();
            return false;
        }
        stagedPath_.clear();
    }
    return true;
}

void OutputFile::discard(bool removeDirect) {
    if (!file_) {
        return;
    }
    file_.reset();
    used_ = 0;
    if (!stagedPath_.empty()) {
        std::remove(stagedPath_.c_str());
        stagedPath_.clear();
    } else if (removeDirect) {
        std::remove(finalPath_.c_str());
    }
}

char* OutputFile::reserve(size_t n) {
    if (kBufferSize - used_ < n) {
        drain();
    }
    char* p = buffer_.get() + used_;
    used_ += n;
    return p;
}

void OutputFile::put(std::string_view text) {
    if (text.size() > kBufferSize / 2) {
        drain();
        if (file_ && std::fwrite(text.data(), 1, text.size(), file_.get()) != text.size()) {
            failed_ = true;
        }
        return;
    }
    std::memcpy(reserve(text.size()), text.data(), text.size());
}

void OutputFile::putUnsigned(uint64_t value, int width, char pad) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    const size_t n = static_cast<size_t>(result.ptr - digits);
    const size_t padding = width > 0 && static_cast<size_t>(width) > n ? static_cast<size_t>(width) - n : 0;
    char* out = reserve(padding + n);
    std::memset(out, pad, padding);
    std::memcpy(out + padding, digits, n);
}

void OutputFile::putSigned(int64_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    put(std::string_view(digits, static_cast<size_t>(result.ptr - digits)));
}

void OutputFile::putHex(uint32_t value, bool upper, int minDigits) {
    const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[8];
    int n = 0;
    do {
        digits[7 - n] = alphabet[value & 0xF];
        value >>= 4;
        ++n;
    } while (value != 0);
    while (n < minDigits && n < 8) {
        digits[7 - n] = '0';
        ++n;
    }
    std::memcpy(reserve(static_cast<size_t>(n)), digits + 8 - n, static_cast<size_t>(n));
}

void OutputFile::putHexByte(uint8_t value, bool upper) {
    const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char* out = reserve(2);
    out[0] = alphabet[value >> 4];
    out[1] = alphabet[value & 0xF];
}

void OutputFile::putFixed(double value, int decimals) {
    uint64_t scale = 1;
    for (int i = 0; i < decimals; ++i) {
        scale *= 10;
    }
    const uint64_t scaled = static_cast<uint64_t>(std::llround(value * static_cast<double>(scale)));
    putUnsigned(scaled / scale);
    if (decimals > 0) {
        put('.');
        putUnsigned(scaled % scale, decimals, '0');
    }
}

} // namespace hx::lt
