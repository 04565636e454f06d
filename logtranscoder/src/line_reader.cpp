/*
 * Implements LineReader: a file opened in binary mode is read through one buffer sized from the
 * file, and lines are cut in place at each line feed. next serves lines already whole in the
 * buffer; nextAfterRefill searches further, calling refill to move unread bytes to the front and
 * read more. consumed_ follows the file offset of the next unread byte, and seek and readRaw keep
 * it in step so position() stays right.
 */
#include "line_reader.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>

namespace hx::lt {

namespace {
// Each first touch of a page costs far more than a read call: a small buffer, used again.
constexpr size_t kBufferSize = 1 << 16;
// Small files get a buffer to their size; every buffer holds a longest line and its line feed.
constexpr size_t kMinBufferSize = 2 * LineReader::kMaxLine;
} // namespace

bool LineReader::open(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        return false;
    }
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        return false;
    }
    file_.reset(std::fopen(path.c_str(), "rb"));
    if (!file_) {
        return false;
    }
    size_ = size;
    // The extra byte lets the end of the file show up in the first read; a 1000-byte file gets
    // kMinBufferSize (8192), a 1 MB file kBufferSize (65536).
    bufferSize_ = std::clamp<size_t>(static_cast<size_t>(std::min<uint64_t>(size + 1, kBufferSize)),
                                     kMinBufferSize, kBufferSize);
    // The contents start uninitialised; only bytes between begin_ and end_ are ever read.
    buffer_ = std::make_unique_for_overwrite<char[]>(bufferSize_);
    begin_ = end_ = 0;
    eof_ = error_ = false;
    consumed_ = 0;
    return true;
}

bool LineReader::seek(uint64_t offset) {
    // fseek takes a long, so an offset beyond LONG_MAX is refused rather than truncated.
    if (!file_ || offset > static_cast<uint64_t>(LONG_MAX) ||
        std::fseek(file_.get(), static_cast<long>(offset), SEEK_SET) != 0) {
        return false;
    }
    // Buffered bytes belong to the old position and are dropped; consumed_ becomes the new offset.
    begin_ = end_ = 0;
    eof_ = error_ = false;
    consumed_ = offset;
    return true;
}

bool LineReader::readRaw(char* destination, size_t capacity, size_t& got) {
    got = 0;
    if (!file_ || error_) {
        return false;
    }
    const size_t buffered = std::min(end_ - begin_, capacity);
    std::memcpy(destination, buffer_.get() + begin_, buffered);
    begin_ += buffered;
    got = buffered;
    // Once eof_ is set no further fread is tried; a short fread without ferror marks the end of
    // the file.
    if (got < capacity && !eof_) {
        got += std::fread(destination + got, 1, capacity - got, file_.get());
        if (got < capacity) {
            if (std::ferror(file_.get()) != 0) {
                error_ = true;
                return false;
            }
            eof_ = true;
        }
    }
    consumed_ += got;
    return true;
}

bool LineReader::refill() {
    if (eof_ || error_) {
        return false;
    }
    // Unread bytes move to the front so the read fills the largest free space behind them.
    if (begin_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    const size_t got = std::fread(buffer_.get() + end_, 1, bufferSize_ - end_, file_.get());
    end_ += got;
    // Zero bytes read is told apart as error or end by ferror. nextAfterRefill leaves at most
    // kMaxLine + 1 unread bytes before calling here, so a buffer of at least 2 * kMaxLine always
    // has room and a zero read never comes from a full buffer.
    if (got == 0) {
        if (std::ferror(file_.get()) != 0) {
            error_ = true;
        } else {
            eof_ = true;
        }
        return false;
    }
    return true;
}

LineReader::Next LineReader::nextAfterRefill(std::string_view& line) {
    if (!file_) {
        return Next::Error;
    }
    size_t scanned = 0; // bytes after begin_ already known to hold no line feed
    while (true) {
        const char* start = buffer_.get() + begin_;
        const size_t avail = end_ - begin_;
        // Only bytes not yet searched are scanned, so a line arriving over several refills is
        // searched once.
        const void* lf = avail > scanned ? std::memchr(start + scanned, '\n', avail - scanned) : nullptr;
        if (lf != nullptr) {
            size_t length = static_cast<size_t>(static_cast<const char*>(lf) - start);
            begin_ += length + 1;
            consumed_ += length + 1;
            if (length > 0 && start[length - 1] == '\r') {
                --length;
            }
            if (length > kMaxLine) {
                return Next::TooLong;
            }
            line = std::string_view(start, length);
            return Next::Line;
        }
        scanned = avail;
        // More than kMaxLine + 1 bytes without a line feed cannot become an accepted line even
        // after a carriage return is stripped: 4098 bytes is already too long.
        if (avail > kMaxLine + 1) {
            return Next::TooLong;
        }
        if (!refill()) {
            if (error_) {
                return Next::Error;
            }
            const size_t rest = end_ - begin_;
            if (rest == 0) {
                return Next::End;
            }
            // Last line without a line feed.
            const char* last = buffer_.get() + begin_;
            size_t length = rest;
            // begin_ jumps to end_, so the next call finds nothing left and reports End.
            begin_ = end_;
            consumed_ += rest;
            if (last[length - 1] == '\r') {
                --length;
            }
            if (length > kMaxLine) {
                return Next::TooLong;
            }
            line = std::string_view(last, length);
            return Next::Line;
        }
        // After refill the unread bytes moved to the buffer's front; the scanned count stays.
    }
}

} // namespace hx::lt
