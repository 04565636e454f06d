/*
 * Shows on stderr how far a running byte count has got toward a total, in one of two styles chosen
 * at construction. update may be called as often as the caller likes, because it prints only when
 * the shown value changes. finish ends the in-place line afterwards.
 */
#include "progress.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace hx::diag {

// A total of zero is stored as 1, so the division in update never divides by zero.
Progress::Progress(uint64_t total, bool terminal) : total_(total == 0 ? 1 : total), terminal_(terminal) {}

bool Progress::stderrIsTerminal() {
    // Read through /proc so that no operating-system header is needed here; where there is no
    // /proc the plain lines are shown, which suit any output.
    std::error_code error;
    return std::filesystem::is_character_file("/proc/self/fd/2", error);
}

void Progress::update(uint64_t done) {
    // For example, 512 of 2048 bytes gives 51200 / 2048 = 25.
    const int percent = static_cast<int>(done * 100 / total_);
    if (terminal_) {
        if (percent == shownPercent_)
            return;
        shownPercent_ = percent;
        constexpr int kWidth = 40;
        char bar[kWidth + 1];
        // At 25 percent, 25 * 40 / 100 = 10 of the 40 cells are '#'.
        const int filled = percent * kWidth / 100;
        for (int i = 0; i < kWidth; ++i)
            bar[i] = i < filled ? '#' : '.';
        bar[kWidth] = '\0';
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        // The rate is measured from construction, since start_ is set then, and is 0 until any
        // time has passed.
        const double kibPerSecond = seconds > 0 ? static_cast<double>(done) / 1024.0 / seconds : 0;
        // The leading \r moves back to the start of the line, so each call overwrites the previous
        // bar.
        std::fprintf(stderr, "\r[%s] %3d %%  %8.1f KiB/s", bar, percent, kibPerSecond);
        std::fflush(stderr);
        return;
    }
    // At 25 percent, tenths is 2 and the line reads "20 %". Because shownTenths_ starts at -1, the
    // first call always prints, even at 0.
    const int tenths = percent / 10;
    if (tenths == shownTenths_)
        return;
    shownTenths_ = tenths;
    std::fprintf(stderr, "flash: %d %% (%llu of %llu bytes)\n", tenths * 10,
                 static_cast<unsigned long long>(done), static_cast<unsigned long long>(total_));
}

void Progress::finish() {
    if (terminal_)
        std::fputc('\n', stderr);
}

} // namespace hx::diag
