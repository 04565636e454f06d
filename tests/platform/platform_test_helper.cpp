// Plays "the other process" for the platform tests.
//   signal <event>                  signal a named event, exit 0 if it was reachable
//   hold-flag <flag> <readyEvent>   claim the flag, signal ready, then wait to be killed
//   hold-mutex <name> <readyEvent>  take the named mutex, signal ready, then wait to be killed
//   claim-flag <flag>               exit 0 if the flag could be claimed, 1 if not
//   acquire-mutex <name>            exit 0 if the mutex could be taken, 1 if not
//   wait-event <event> <readyEvent> create the event, signal ready, exit 0 once it is signalled
#include <string>

#include "hx/platform/named.h"

using namespace hx::platform;

namespace {

// Long enough for any test, short enough that a forgotten helper does not linger.
constexpr Millis holdLimit{60'000};

int holdUntilKilled(const char* readyEvent) {
    if (!signalNamedEvent(readyEvent)) {
        return 3;
    }
    Event never(true);
    never.wait(holdLimit);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return 64;
    }
    const std::string mode = argv[1];
    const char* name = argv[2];
    if (mode == "signal") {
        return signalNamedEvent(name) ? 0 : 1;
    }
    if (mode == "claim-flag") {
        return claimProcessFlag(name) ? 0 : 1;
    }
    if (mode == "acquire-mutex") {
        return acquireNamedMutex(name) ? 0 : 1;
    }
    if (argc < 4) {
        return 64;
    }
    if (mode == "hold-flag") {
        auto claim = claimProcessFlag(name);
        return claim ? holdUntilKilled(argv[3]) : 2;
    }
    if (mode == "hold-mutex") {
        auto mutex = acquireNamedMutex(name);
        return mutex ? holdUntilKilled(argv[3]) : 2;
    }
    if (mode == "wait-event") {
        auto event = createNamedEvent(name);
        if (!event || !signalNamedEvent(argv[3])) {
            return 3;
        }
        Event stop(false);
        NamedEvent* events[] = {event.get()};
        return waitForNamedOrLocal(events, stop, holdLimit) == 0u ? 0 : 1;
    }
    return 64;
}
