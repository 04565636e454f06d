/*
 * Allocates size bytes rounded up to whole pages, followed by one inaccessible guard page, so
 * access past the rounded area faults; base_ stays null when mapping or protection fails, and only
 * a live mapping is unmapped.
 */
#include "hx/platform/guarded_memory.h"

#include <sys/mman.h>
#include <unistd.h>

namespace hx::platform {

GuardedBytes::GuardedBytes(size_t size) : size_(size) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, a size of 5000 gives usable_ 8192 and mapped_ 12288, the last page
    // becoming the guard.
    usable_ = (size + page - 1) / page * page;
    mapped_ = usable_ + page;
    void* base = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return;
    base_ = static_cast<uint8_t*>(base);
    if (::mprotect(base_ + usable_, page, PROT_NONE) != 0) {
        ::munmap(base_, mapped_);
        base_ = nullptr;
    }
}

GuardedBytes::~GuardedBytes() {
    if (base_ != nullptr)
        ::munmap(base_, mapped_);
}

} // namespace hx::platform
