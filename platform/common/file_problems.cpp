#include "hx/platform/file_problems.h"

#include <cstdio>
#include <set>

#include "file_problems_report.h"
#include "hx/platform/mutex.h"

namespace hx::platform {

namespace {

thread_local std::string threadProblem;

class ReportedOnce {
public:
    // True the first time a message is seen; a bounded memory, so a process that meets endless
    // distinct problems keeps reporting instead of growing.
    bool firstTime(const std::string& message) {
        MutexLock lock(mutex_);
        if (seen_.count(message) != 0) {
            return false;
        }
        if (seen_.size() < maxRemembered) {
            seen_.insert(message);
        }
        return true;
    }

private:
    static constexpr size_t maxRemembered = 64;
    Mutex mutex_;
    std::set<std::string> seen_ HX_GUARDED_BY(mutex_);
};

ReportedOnce& reported() {
    static ReportedOnce instance;
    return instance;
}

} // namespace

std::string lastFileProblem() {
    return threadProblem;
}

void clearFileProblem() {
    threadProblem.clear();
}

namespace detail {

void reportFileProblem(const std::string& message) {
    threadProblem = message;
    if (reported().firstTime(message)) {
        std::fprintf(stderr, "hx: %s\n", message.c_str());
    }
}

} // namespace detail

} // namespace hx::platform
