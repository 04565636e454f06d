// Scenario files come from a path in the environment: any text must parse to a scenario or to
// errors, never crash, and a parsed scenario must keep the limits the engine relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hx/engine/scenario.h"
#include "hx/wire/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = hx::engine::parseScenario(text);
    if (parsed.scenario.has_value() == !parsed.errors.empty()) {
        std::abort();
    }
    if (parsed.scenario) {
        for (const auto& d : parsed.scenario->devices) {
            if (d.port.empty() || d.port.size() > hx::wire::kMaxPortNameLength ||
                d.port.find('\0') != std::string::npos || d.firstClientId == 0 || d.firstClientId > 253) {
                std::abort();
            }
            for (const auto& r : d.faults) {
                if (r.action == hx::engine::FaultAction::Short && r.shortBy == 0) {
                    std::abort();
                }
            }
            // A scripted message always fits one VNI message.
            for (const auto& m : d.sends) {
                if (m.data.size() > hx::wire::kMaxVniData) {
                    std::abort();
                }
            }
        }
    }
    return 0;
}
