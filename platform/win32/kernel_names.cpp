/*
 * Builds kernel object names from a kind and a name: an optional prefix from a hash of
 * $HX_RUNTIME_DIR, a marker for flags, then the name with each backslash turned into a slash,
 * widened.
 */
#include "kernel_names.h"

#include <cstdint>
#include <cstdio>

#include "hx/platform/system.h"
#include "wide_text.h"

namespace hx::platform::detail {

namespace {

// FNV-1a: short, stable across processes and builds, enough to tell runtime folders apart.
uint64_t fingerprint(std::string_view text) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
    return hash;
}

} // namespace

std::wstring kernelObjectName(std::string_view kind, std::string_view name) {
    std::string text;
    if (const auto scope = environmentValue("HX_RUNTIME_DIR"); scope && !scope->empty()) {
        char prefix[32];
        // The prefix is 20 characters (3, then 16 hex digits, then a dash) plus its terminator, so
        // 32 bytes always suffice.
        std::snprintf(prefix, sizeof prefix, "hx-%016llx-",
                      static_cast<unsigned long long>(fingerprint(*scope)));
        text += prefix;
    }
    if (kind == "flag") {
        text += "hx-flag-";
    }
    for (const char c : name) {
        text += c == '\\' ? '/' : c;
    }
    return widen(text);
}

} // namespace hx::platform::detail
