/*
 * Buffers text in one character array and sends it to one of three destinations: a staged file
 * that takes its name only on commit, a file opened directly, or memory read back through text().
 * Writers reserve room with slot(), format into it and close it with endSlot(); when room runs
 * out, file outputs drain the buffer to disk, while memory output doubles the array. A failed
 * write sets failed_ and it stays set until the next open, so callers can check good() once after
 * many puts.
 */
#include "output_file.h"

#include "text_format.h"

#include <cmath>
#include <cstring>

namespace hx::lt {

OutputFile::OutputFile() : buffer_(std::make_unique_for_overwrite<char[]>(kBufferSize)) {}

OutputFile::~OutputFile() {
    discard();
}

// discard() runs first, so used_ is 0 before memory_ is set. The array only ever grows here: an
// existing larger one is reused as it is.
void OutputFile::openMemory(size_t expected) {
    discard();
    memory_ = true;
    failed_ = false;
    if (capacity_ < expected) {
        buffer_ = std::make_unique_for_overwrite<char[]>(expected);
        capacity_ = expected;
    }
}

void OutputFile::makeRoom(size_t n) {
    if (!memory_) {
        // Draining empties the buffer, which leaves the full kBufferSize free, more than kMaxSlot.
        drain();
        return;
    }
    // Doubling repeats until n fits. For example, with capacity_ 262144, used_ 262000 and n 4096,
    // one doubling to 524288 already leaves 262288 free.
    size_t capacity = capacity_ * 2;
    while (capacity - used_ < n) {
        capacity *= 2;
    }
    auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
    std::memcpy(bigger.get(), buffer_.get(), used_);
    buffer_ = std::move(bigger);
    capacity_ = capacity;
}

bool OutputFile::openStaged(const std::string& path) {
    discard();
    if (!staged_.create(path)) {
        return false;
    }
    used_ = 0;
    failed_ = false;
    return true;
}

bool OutputFile::openDirect(const std::string& path, bool append) {
    discard();
    direct_.reset(std::fopen(path.c_str(), append ? "ab" : "wb"));
    if (!direct_) {
        return false;
    }
    directPath_ = path;
    used_ = 0;
    failed_ = false;
    return true;
}

bool OutputFile::writeOut(const char* data, size_t size) {
    // A staged file takes precedence; direct_ is used only when no staged file is open.
    if (staged_.isOpen()) {
        return staged_.write(data, size);
    }
    return direct_ && std::fwrite(data, 1, size, direct_.get()) == size;
}

void OutputFile::drain() {
    if (memory_) {
        return;
    }
    // used_ is cleared even when the write fails, so a failed drain drops those bytes and leaves
    // only failed_ to report it.
    if (used_ > 0 && isOpen() && !writeOut(buffer_.get(), used_)) {
        failed_ = true;
    }
    used_ = 0;
}

bool OutputFile::flush() {
    drain();
    if (direct_ && std::fflush(direct_.get()) != 0) {
        failed_ = true;
    }
    return !failed_;
}

bool OutputFile::commit() {
    if (!isOpen()) {
        return false;
    }
    // flush()'s return value is not needed because failed_ is read directly below.
    flush();
    if (staged_.isOpen()) {
        if (failed_) {
            staged_.discard();
            return false;
        }
        if (!staged_.commit()) {
            failed_ = true;
        }
        return !failed_;
    }
    // release() hands the handle to fclose, so the FilePtr does not close it a second time; after
    // this, isOpen() is false.
    if (std::fclose(direct_.release()) != 0) {
        failed_ = true;
    }
    return !failed_;
}

// failed_ is left unchanged; each open method resets it.
void OutputFile::discard(bool removeDirect) {
    used_ = 0;
    memory_ = false;
    staged_.discard();
    if (direct_) {
        direct_.reset();
        if (removeDirect) {
            std::remove(directPath_.c_str());
        }
    }
}

void OutputFile::put(std::string_view text) {
    // In file mode, text longer than half the buffer bypasses it. Draining first keeps the earlier
    // output in order ahead of it.
    if (text.size() > kBufferSize / 2 && !memory_) {
        drain();
        if (isOpen() && !writeOut(text.data(), text.size())) {
            failed_ = true;
        }
        return;
    }
    char* p = slot(text.size());
    std::memcpy(p, text.data(), text.size());
    endSlot(p + text.size());
}

void OutputFile::putUnsigned(uint64_t value, int width, char pad) {
    char* p = slot(64);
    // A width of 0 or less means no padding.
    endSlot(text::decimalPadded(p, value, width > 0 ? static_cast<unsigned>(width) : 0, pad));
}

void OutputFile::putHex(uint32_t value, bool upper, int minDigits) {
    char* p = slot(8);
    // A 32-bit value has at most eight hex digits, which is exactly what slot(8) reserves, so
    // larger minDigits values are clamped to 8.
    endSlot(text::hex32(p, value, upper, minDigits > 8 ? 8u : static_cast<unsigned>(minDigits)));
}

void OutputFile::putHexByte(uint8_t value, bool upper) {
    char* p = slot(2);
    endSlot(text::hexByte(p, value, upper));
}

void OutputFile::putFixed(double value, int decimals) {
    uint64_t scale = 1;
    for (int i = 0; i < decimals; ++i) {
        scale *= 10;
    }
    // Example: value 0.007 with 2 decimals gives scale 100 and scaled llround(0.7) = 1. The
    // integer part is 0, and decimalFixed writes "01", so the output is "0.01". With value 0.05
    // and 1 decimal, llround(0.5) is 1, giving "0.1".
    const uint64_t scaled = static_cast<uint64_t>(std::llround(value * static_cast<double>(scale)));
    char* p = slot(64);
    p = text::decimal(p, scaled / scale);
    if (decimals > 0) {
        *p++ = '.';
        p = text::decimalFixed(p, scaled % scale, static_cast<unsigned>(decimals));
    }
    endSlot(p);
}

} // namespace hx::lt
