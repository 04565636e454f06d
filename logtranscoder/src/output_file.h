#pragma once

#include "line_reader.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hx::lt {

// Buffered text output with the few number formats the log writers need. Lines end in a line
// feed on every platform (the file is written in binary mode).
//
// A conversion writes beside the output under a temporary name and renames it into place only
// on success, so a failed conversion leaves nothing that looks like a finished log, and an
// older file of that name survives the failure.
class OutputFile {
public:
    static constexpr size_t kBufferSize = 1 << 18;

    OutputFile();
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool openStaged(const std::string& path);
    bool openDirect(const std::string& path, bool append);
    bool isOpen() const { return file_ != nullptr; }

    // Renames a staged file to its final name (or just closes a direct one).
    bool commit();
    // Closes and removes a staged file; a direct file is closed and, when `removeDirect`, deleted.
    void discard(bool removeDirect = false);

    // True while every write so far reached the file (or its buffer).
    bool good() const { return !failed_; }
    bool flush();

    void put(std::string_view text);
    void put(char c) {
        if (used_ == kBufferSize) {
            drain();
        }
        buffer_[used_++] = c;
    }
    void putUnsigned(uint64_t value, int width = 0, char pad = ' ');
    void putSigned(int64_t value);
    void putHex(uint32_t value, bool upper, int minDigits = 1);
    void putHexByte(uint8_t value, bool upper);
    // Fixed-point with `decimals` digits, rounded; the value must be 0 or more.
    void putFixed(double value, int decimals);

private:
    void drain();
    char* reserve(size_t n);

    FilePtr file_;
    std::unique_ptr<char[]> buffer_;
    size_t used_ = 0;
    bool failed_ = false;
    std::string finalPath_;
    std::string stagedPath_;
};

} // namespace hx::lt
