// The one application object of the library: constructed when the library is loaded and destroyed
// when it is unloaded (or at process exit).
#include "hx/passthru/api/bridge_app.h"

namespace {
hx::passthru::CJ2534BridgeApp gApp;
} // namespace
