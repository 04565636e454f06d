// Machine facts read the same way on every system, and folder creation.
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <cstring>
#include <sstream>

#include "hx/platform/system.h"
#include "system_facts.h"

namespace hx::platform {

namespace detail {

// Blanks here include LF, unlike the INI trimming; an all-blank text gives an empty string.
std::string trimBlanks(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

} // namespace detail

std::string cpuBrand() {
#if defined(__x86_64__) || defined(__i386__)
    // Extended leaf 0x80000000 reports the highest extended leaf; the brand string needs leaves
    // 0x80000002 through 0x80000004.
    unsigned int highest = __get_cpuid_max(0x80000000U, nullptr);
    if (highest >= 0x80000004U) {
        char brand[49] = {};
        for (unsigned int leaf = 0; leaf < 3; ++leaf) {
            unsigned int regs[4] = {};
            __get_cpuid(0x80000002U + leaf, &regs[0], &regs[1], &regs[2], &regs[3]);
            // Each leaf gives 16 bytes in register order, 48 in all; the 49th byte stays zero and
            // ends the string.
            std::memcpy(brand + leaf * 16, regs, sizeof regs);
        }
        // The brand is padded with blanks, and one made only of blanks falls back to the operating
        // system.
        if (std::string text = detail::trimBlanks(brand); !text.empty()) {
            return text;
        }
    }
#endif
    return detail::cpuBrandFromOs();
}

std::optional<double> cpuGHz() {
    // The brand string carries the nominal frequency ("... @ 2.40GHz") on most x86 parts.
    const std::string brand = cpuBrand();
    if (const auto at = brand.rfind('@'); at != std::string::npos) {
        std::istringstream in(brand.substr(at + 1));
        double value = 0;
        std::string unit;
        if (in >> value && value > 0) {
            in >> unit;
            // A unit starting with MHz is divided by 1000, so "@ 2400MHz" gives 2.4; any other or
            // missing unit is taken as GHz.
            return unit.rfind("MHz", 0) == 0 ? value / 1000.0 : value;
        }
    }
    return detail::cpuGHzFromOs();
}

bool ensureDirectory(const std::filesystem::path& dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    // The create error is ignored; success means a directory is there afterwards, including one
    // that already existed.
    return std::filesystem::is_directory(dir, error);
}

} // namespace hx::platform
