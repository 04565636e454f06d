#pragma once
// Ending a thread of the library from the unload path (see CJ2534BridgeApp::setCloseOnUnload).
#include <thread>

#include "hx/platform/sync.h"

namespace hx::passthru {

// Waits at most `bound` for `finished`, which the thread sets as its very last action after it
// was told to stop. A thread that finished is joined (it only has left to return); one that did
// not is detached, so that the unload never hangs on it. Returns true when the thread was joined.
bool finishThreadAtUnload(std::thread& thread, hx::platform::Event& finished, hx::platform::Millis bound);

} // namespace hx::passthru
