#include "module_port.h"

namespace hx::engine {

bool passesFilters(const std::map<uint8_t, CanFilter>& filters, const BusFrame& frame) {
    bool pass = false;
    for (const auto& [handle, filter] : filters) {
        if (filter.matches(frame)) {
            if (!filter.pass) {
                return false;
            }
            pass = true;
        }
    }
    return pass;
}

} // namespace hx::engine
