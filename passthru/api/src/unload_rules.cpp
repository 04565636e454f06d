#include "hx/passthru/api/unload_rules.h"

namespace hx::passthru {

bool finishThreadAtUnload(std::thread& thread, hx::platform::Event& finished, hx::platform::Millis bound) {
    if (!thread.joinable())
        return true;
    if (finished.wait(bound)) {
        thread.join();
        return true;
    }
    thread.detach();
    return false;
}

} // namespace hx::passthru
