#include "hx/passthru/api/ioctl_routes.h"

#include <algorithm>
#include <array>

#include "hx/passthru/j2534.h"

namespace hx::passthru {

namespace {
using enum IoctlTarget;
using enum PointerRule;

struct RouteRow {
    uint32_t first;
    uint32_t last;
    IoctlRoute route;
};

// IoctlID ranges in ascending order; anything else is an ID the library does not accept (0x0F,
// and 0x11000, which the library sends to logical channels itself, are among them).
constexpr std::array kRoutes = {
    RouteRow{GET_CONFIG, GET_CONFIG, {Channel, Unchecked, MustBeNull}},
    RouteRow{SET_CONFIG, SET_CONFIG, {Channel, Unchecked, MustBeNull}},
    RouteRow{READ_PIN_VOLTAGE, READ_PIN_VOLTAGE, {Device, Required, Required}},
    RouteRow{FIVE_BAUD_INIT, HX_IOCTL_06, {Channel, Unchecked, Unchecked}},
    RouteRow{CLEAR_TX_QUEUE, CLEAR_FUNCT_MSG_LOOKUP_TABLE, {Channel, MustBeNull, MustBeNull}},
    RouteRow{
        ADD_TO_FUNCT_MSG_LOOKUP_TABLE, DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE, {Channel, Unchecked, MustBeNull}},
    RouteRow{READ_PROG_VOLTAGE, READ_PROG_VOLTAGE, {NotSupported, Unchecked, Unchecked}},
    RouteRow{START_REPEAT_MESSAGE, START_REPEAT_MESSAGE, {Channel, Required, Required}},
    RouteRow{QUERY_REPEAT_MESSAGE, QUERY_REPEAT_MESSAGE, {Channel, Required, Required}},
    RouteRow{STOP_REPEAT_MESSAGE, STOP_REPEAT_MESSAGE, {Channel, Required, MustBeNull}},
    RouteRow{GET_DEVICE_CONFIG, SET_DEVICE_CONFIG, {DeviceConfig, Required, MustBeNull}},
    RouteRow{PROTECT_J1939_ADDR, PROTECT_J1939_ADDR, {Channel, Unchecked, MustBeNull}},
    RouteRow{REQUEST_CONNECTION, TEARDOWN_CONNECTION, {Channel, Unchecked, Unchecked}},
    RouteRow{GET_DEVICE_INFO, GET_DEVICE_INFO, {Device, MustBeNull, Required}},
    RouteRow{GET_PROTOCOL_INFO, GET_PROTOCOL_INFO, {Device, Required, Required}},
    RouteRow{HX_IOCTL_800F, HX_IOCTL_800F, {Channel, MustBeNull, Required}},
    RouteRow{HX_IOCTL_8010, HX_IOCTL_8010, {Device, Required, Required}},
    RouteRow{HX_IOCTL_8011, HX_IOCTL_8012, {Channel, Unchecked, MustBeNull}},
    RouteRow{HX_IOCTL_8020, HX_IOCTL_8020, {Channel, Unchecked, MustBeNull}},
    RouteRow{HX_IOCTL_8021, HX_IOCTL_8021, {Channel, MustBeNull, Unchecked}},
    RouteRow{HX_IOCTL_8022, HX_IOCTL_8022, {Channel, Unchecked, MustBeNull}},
    RouteRow{HX_IOCTL_8023, HX_IOCTL_8026, {Channel, MustBeNull, Unchecked}},
    RouteRow{HX_IOCTL_10000, HX_IOCTL_10001, {Device, Required, MustBeNull}},
    RouteRow{HX_IOCTL_10002, HX_IOCTL_10003, {Device, MustBeNull, Required}},
    RouteRow{HX_IOCTL_10004, HX_IOCTL_10005, {Device, MustBeNull, MustBeNull}},
    RouteRow{HX_IOCTL_10006, HX_IOCTL_10006, {Device, Required, Required}},
    RouteRow{HX_IOCTL_10007, HX_IOCTL_10007, {Device, MustBeNull, Required}},
    RouteRow{HX_IOCTL_10100, HX_IOCTL_10100, {Channel, Unchecked, Unchecked}},
    RouteRow{HX_IOCTL_10101, HX_IOCTL_10101, {Device, MustBeNull, Required}},
    RouteRow{HX_IOCTL_10104, HX_IOCTL_10105, {Channel, Unchecked, Unchecked}},
};

uint32_t checkOne(PointerRule rule, const void* pointer) {
    if (rule == MustBeNull && pointer != nullptr)
        return ERR_NULL_REQUIRED;
    if (rule == Required && pointer == nullptr)
        return ERR_NULL_PARAMETER;
    return STATUS_NOERROR;
}
} // namespace

std::optional<IoctlRoute> ioctlRoute(uint32_t ioctlId) {
    const auto row = std::find_if(kRoutes.begin(), kRoutes.end(), [ioctlId](const RouteRow& r) {
        return ioctlId >= r.first && ioctlId <= r.last;
    });
    if (row == kRoutes.end())
        return std::nullopt;
    return row->route;
}

uint32_t checkIoctlPointers(const IoctlRoute& route, const void* input, const void* output) {
    if (const uint32_t code = checkOne(route.input, input); code != STATUS_NOERROR)
        return code;
    return checkOne(route.output, output);
}

} // namespace hx::passthru
