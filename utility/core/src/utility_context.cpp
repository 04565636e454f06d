#include "hx/utility/utility_context.h"

#include "hx/utility/registration.h"

namespace hx::utility {

UtilityContext systemContext() {
    UtilityContext context;
    context.library = {passThru0404LibraryPath(), systemPassThru0404Loader()};
    // The platform's enumerator lives for the whole program: share it without owning it.
    context.devices = std::shared_ptr<const platform::DeviceEnumerator>(std::shared_ptr<void>{},
                                                                        &platform::systemDeviceEnumerator());
    context.locateVersionKey = [](std::string_view area) { return locateVersionKey(area); };
    context.locateLegacyDeviceKey = [] { return locateLegacyDeviceKey(); };
    return context;
}

} // namespace hx::utility
