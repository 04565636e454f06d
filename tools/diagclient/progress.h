#pragma once
// Download progress on stderr: a bar redrawn in place when stderr is a terminal, otherwise a
// plain line at every tenth of the way.
#include <chrono>
#include <cstdint>

namespace hx::diag {

class Progress {
public:
    Progress(uint64_t total, bool terminal);
    void update(uint64_t done);
    // Ends the bar's line.
    void finish();

    // Whether stderr is a terminal (a character device), so a redrawn bar makes sense.
    static bool stderrIsTerminal();

private:
    uint64_t total_;
    bool terminal_;
    int shownTenths_ = -1;
    int shownPercent_ = -1;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

} // namespace hx::diag
