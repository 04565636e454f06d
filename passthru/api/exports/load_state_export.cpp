// HXGetLoadState: our own diagnostic export, not part of the pass-thru interface. It tells a tool
// what the library found when it was loaded, one "key: value" line each, so that a user can check a
// registration without a device and without reading the debug log (which is only opened by the
// device calls).
#include <cstring>
#include <string>

#include "hx/passthru/api/entry_frame.h"

using namespace hx::passthru;

HX_EXPORT uint32_t HXGetLoadState(char* pText, uint32_t TextSize) {
    if (pText == nullptr)
        return ERR_NULL_PARAMETER;
    const CJ2534BridgeApp& app = theApp();
    const LibrarySettings& s = app.settings();
    std::string text;
    text += "settings: " + std::string(s.loaded ? "loaded" : "not loaded") + "\n";
    if (!s.loaded)
        text += "problem: " + s.problem + "\n";
    if (!s.keyPath.empty())
        text += "key: " + s.keyPath + "\n";
    if (s.loaded) {
        text += "function library: " + s.functionLibrary + "\n";
        text += "api version: " + s.apiVersion + "\n";
        text += "product version: " + s.productVersion + "\n";
        text += "logging: " + std::to_string(s.logging) + "\n";
        text += "logging size max kb: " + std::to_string(s.loggingSizeMaxKB) + "\n";
        text += "can default baud rate: " + std::to_string(s.canDefaultBaudRate) + "\n";
    }
    text += "debug log: " + (app.debugLogPath().empty() ? std::string("off") : app.debugLogPath().string()) +
            "\n";
    text += "inside tracekeeper: " + std::string(app.insideTraceKeeper() ? "yes" : "no") + "\n";
    text += "data logging events: " + std::to_string(app.dataLoggingEvents().createdCount()) + "\n";
    text += "timer period: " + std::string(app.timerPeriodActive() ? "1 ms" : "off") + "\n";
    if (text.size() + 1 > TextSize)
        return ERR_BUFFER_TOO_SMALL;
    std::memcpy(pText, text.c_str(), text.size() + 1);
    return STATUS_NOERROR;
}
