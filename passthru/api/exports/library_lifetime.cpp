// The library's process-wide objects: constructed when the library is loaded and destroyed when it
// is unloaded (or at process exit).
#include "hx/passthru/api/api_session.h"
#include "hx/passthru/api/bridge_app.h"

namespace {
// Members are destroyed in reverse order: the application object goes first and closes a device
// that is still open through its unload hook while the session it closes still exists.
struct LoadedLibrary {
    hx::passthru::ApiSession session;
    hx::passthru::CJ2534BridgeApp app;
};
LoadedLibrary gLibrary;
} // namespace
