#pragma once
// Memory that ends right where a page the process may not touch begins: whatever reads one byte
// beyond it faults at once instead of reading stale memory. Tests hand such buffers to entry points
// that must never read past what they were given.
#include <cstddef>
#include <cstdint>

namespace hx::platform {

class GuardedBytes {
public:
    explicit GuardedBytes(size_t size);
    ~GuardedBytes();
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    bool ok() const { return base_ != nullptr; }
    // The size bytes right before the guard page; null when the mapping failed.
    void* data() const { return base_ == nullptr ? nullptr : base_ + usable_ - size_; }
    template <typename T> T* as() const { return static_cast<T*>(data()); }

private:
    size_t size_;
    size_t usable_ = 0;
    size_t mapped_ = 0;
    uint8_t* base_ = nullptr;
};

} // namespace hx::platform
