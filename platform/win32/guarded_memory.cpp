/*
 * Allocates a buffer rounded up to whole pages and followed by one page marked no-access, so
 * touching a byte past the usable end faults at once; base_ stays null when either the allocation
 * or the protection change fails.
 */
#include "hx/platform/guarded_memory.h"

#include <windows.h>

namespace hx::platform {

GuardedBytes::GuardedBytes(size_t size) : size_(size) {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    const size_t page = info.dwPageSize;
    // Example: size 5000 with 4096-byte pages gives usable_ 8192 and mapped_ 12288.
    usable_ = (size + page - 1) / page * page;
    mapped_ = usable_ + page;
    void* base = ::VirtualAlloc(nullptr, mapped_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (base == nullptr) {
        return;
    }
    base_ = static_cast<uint8_t*>(base);
    DWORD previous = 0;
    if (!::VirtualProtect(base_ + usable_, page, PAGE_NOACCESS, &previous)) {
        ::VirtualFree(base_, 0, MEM_RELEASE);
        base_ = nullptr;
    }
}

GuardedBytes::~GuardedBytes() {
    if (base_ != nullptr) {
        ::VirtualFree(base_, 0, MEM_RELEASE);
    }
}

} // namespace hx::platform
