#pragma once

#include "line_reader.h"

#include "hx/platform/staged_file.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace hx::lt {

// Buffered text output with the few number formats the log writers need. Lines end in a line
// feed on every platform (the file is written in binary mode).
//
// A conversion writes its output as a staged file that takes the output's name only on
// success: a failed or interrupted conversion leaves nothing that looks like a finished log,
// and an older file of that name survives the failure.
class OutputFile {
public:
    static constexpr size_t kBufferSize = 1 << 18;
    // The most one slot may hold: longer than any line a writer formats in one piece.
    static constexpr size_t kMaxSlot = 4096;

    OutputFile();
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool openStaged(const std::string& path);
    bool openDirect(const std::string& path, bool append);
    // Keeps everything written in memory (text()), with room for `expected` characters before
    // it has to grow.
    void openMemory(size_t expected = 0);
    bool isOpen() const { return staged_.isOpen() || direct_ != nullptr; }
    // What a memory output holds.
    std::string_view text() const { return {buffer_.get(), used_}; }

    // Puts a staged file in place under its name (or just closes a direct one).
    bool commit();
    // Drops a staged file; a direct file is closed and, when `removeDirect`, deleted.
    void discard(bool removeDirect = false);

    // True while every write so far reached the file (or its buffer).
    bool good() const { return !failed_; }
    bool flush();

    // Room for up to `n` (at most kMaxSlot) characters; close it with `endSlot` after the last
    // character written.
    char* slot(size_t n) {
        if (capacity_ - used_ < n) {
            makeRoom(n);
        }
        return buffer_.get() + used_;
    }
    void endSlot(const char* end) { used_ = static_cast<size_t>(end - buffer_.get()); }

    void put(std::string_view text);
    void put(char c) {
        if (used_ == capacity_) {
            makeRoom(1);
        }
        buffer_[used_++] = c;
    }
    void putUnsigned(uint64_t value, int width = 0, char pad = ' ');
    void putHex(uint32_t value, bool upper, int minDigits = 1);
    void putHexByte(uint8_t value, bool upper);
    // Fixed-point with `decimals` digits, rounded; the value must be 0 or more.
    void putFixed(double value, int decimals);

private:
    void drain();
    void makeRoom(size_t n);
    bool writeOut(const char* data, size_t size);

    platform::StagedFile staged_;
    FilePtr direct_;
    std::unique_ptr<char[]> buffer_;
    size_t capacity_ = kBufferSize;
    size_t used_ = 0;
    bool memory_ = false;
    bool failed_ = false;
    std::string directPath_;
};

} // namespace hx::lt
