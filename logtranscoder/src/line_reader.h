#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hx::lt {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Reads a text file line by line through one large buffer. A line handed out stays valid
// until the next call.
class LineReader {
public:
    // Longest line accepted; a longer one is reported, never cut or overrun.
    static constexpr size_t kMaxLine = 4096;

    enum class Next { Line, End, TooLong, Error };

    bool open(const std::string& path);
    // Size of the file at open.
    uint64_t size() const { return size_; }
    // Bytes consumed so far.
    uint64_t position() const { return consumed_; }
    bool seek(uint64_t offset);

    // Next line without its line feed and one carriage return before it.
    Next next(std::string_view& line) {
        // Most lines are whole in the buffer: one search, no copy.
        if (begin_ < end_) {
            const char* start = buffer_.get() + begin_;
            if (const void* lf = std::memchr(start, '\n', end_ - begin_); lf != nullptr) {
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
        }
        return nextAfterRefill(line);
    }

    // Moves up to `capacity` bytes of what is left to read into `destination`, buffered bytes
    // first; false on a read error. Fewer bytes than asked means the end of the file.
    bool readRaw(char* destination, size_t capacity, size_t& got);

private:
    bool refill();
    Next nextAfterRefill(std::string_view& line);

    FilePtr file_;
    std::unique_ptr<char[]> buffer_;
    size_t bufferSize_ = 0;
    size_t begin_ = 0; // first unread byte in buffer_
    size_t end_ = 0;   // one past the last valid byte
    bool eof_ = false;
    bool error_ = false;
    uint64_t size_ = 0;
    uint64_t consumed_ = 0;
};

} // namespace hx::lt
