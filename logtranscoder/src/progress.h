#pragma once

#include "hx/logtranscoder/log_transcoder.h"

#include <cstdint>

namespace hx::lt {

// Reports 20, 40, 60 and 80 percent as the input is consumed (each at most once), then 100.
class Progress {
public:
    Progress(LT_PROGRESS_CALLBACK callback, void* user, uint64_t total)
        : callback_(callback), user_(user), fifth_(total / 5) {}

    void update(uint64_t position) {
        if (position > lastReport_ && position - lastReport_ > fifth_ && counter_ < 4) {
            ++counter_;
            lastReport_ = position;
            report(counter_ * 20);
        }
    }
    void finish() { report(100); }
    // True when 20 to 80 have all been reported.
    bool done() const { return counter_ >= 4; }
    // The least position that makes update() report.
    uint64_t nextPosition() const { return lastReport_ + fifth_ + 1; }

private:
    void report(int percent) {
        if (callback_ != nullptr) {
            callback_(percent, user_);
        }
    }

    LT_PROGRESS_CALLBACK callback_;
    void* user_;
    uint64_t fifth_;
    uint64_t lastReport_ = 0;
    int counter_ = 0;
};

} // namespace hx::lt
