#include "interrupt.h"

#include <csignal>

namespace hx::diag {

namespace {
volatile std::sig_atomic_t interruptedFlag = 0;

extern "C" void onInterrupt(int) {
    interruptedFlag = 1;
}
} // namespace

void catchInterrupts() {
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
}

bool interrupted() {
    return interruptedFlag != 0;
}

} // namespace hx::diag
