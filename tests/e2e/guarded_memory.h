#pragma once
// Caller buffers that end right where a page the process may not touch begins: an entry point that
// reads one byte beyond what it was given faults at once instead of reading stale memory.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace hx::e2e {

class GuardedBytes {
public:
    explicit GuardedBytes(size_t size) : size_(size) {
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        usable_ = (size + page - 1) / page * page;
        mapped_ = usable_ + page;
        void* base = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) {
            return;
        }
        base_ = static_cast<uint8_t*>(base);
        if (::mprotect(base_ + usable_, page, PROT_NONE) != 0) {
            ::munmap(base_, mapped_);
            base_ = nullptr;
        }
    }
    ~GuardedBytes() {
        if (base_ != nullptr) {
            ::munmap(base_, mapped_);
        }
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    bool ok() const { return base_ != nullptr; }
    // The size bytes right before the guard page.
    void* data() const { return base_ == nullptr ? nullptr : base_ + usable_ - size_; }
    template <typename T> T* as() const { return static_cast<T*>(data()); }

private:
    size_t size_;
    size_t usable_ = 0;
    size_t mapped_ = 0;
    uint8_t* base_ = nullptr;
};

// A text of exactly these bytes (no terminator unless it is part of them) before the guard page.
inline char* guardedText(GuardedBytes& bytes, const char* text, size_t length) {
    std::memcpy(bytes.data(), text, length);
    return bytes.as<char>();
}

} // namespace hx::e2e
