// The table-driven rules behind the entry points, where their effect is not visible from outside
// the library (the flags a channel receives) or needs channels that carry data (select results).
#include <gtest/gtest.h>

#include "hx/passthru/api/connect_rules.h"
#include "hx/passthru/api/ioctl_routes.h"
#include "hx/passthru/api/select_result.h"
#include "hx/passthru/j2534.h"

namespace hx::passthru {
namespace {

TEST(ApiRules, BothIdentifiersFlagIsForcedOnlyWhereItApplies) {
    struct Case {
        uint32_t protocol;
        uint32_t flags;
        uint32_t expectedFlags;
    };
    const Case cases[] = {
        {CAN, 0, CAN_ID_BOTH},
        {CAN, CAN_29BIT_ID, CAN_29BIT_ID | CAN_ID_BOTH},
        {CAN_CH1 + 11, 0, CAN_ID_BOTH},
        {SW_CAN_PS, 0, CAN_ID_BOTH},
        {FD_CAN_PS, 0, 0}, // the FD family keeps what the caller passed
        {TP2_0_PS, CAN_ID_BOTH, CAN_ID_BOTH},
        {J1939_PS, CAN_29BIT_ID, CAN_29BIT_ID},
        {ISO9141, ISO9141_K_LINE_ONLY | ISO9141_NO_CHECKSUM, ISO9141_K_LINE_ONLY | ISO9141_NO_CHECKSUM},
    };
    for (const Case& c : cases) {
        const ConnectFlagsResult r = applyConnectFlagRules(c.protocol, c.flags);
        EXPECT_EQ(r.code, STATUS_NOERROR) << std::hex << c.protocol;
        EXPECT_EQ(r.flags, c.expectedFlags) << std::hex << c.protocol;
    }
    // Every protocol that gets the flag whatever the caller passed; of a family its first and last.
    const uint32_t last = HX_CHANNELS_PER_FAMILY - 1;
    for (uint32_t protocol : {CAN,
                              ISO15765,
                              CAN_PS,
                              ISO15765_PS,
                              SW_ISO15765_PS,
                              SW_CAN_PS,
                              FT_CAN_PS,
                              FT_ISO15765_PS,
                              CAN_CH1,
                              CAN_CH1 + last,
                              ISO15765_CH1,
                              ISO15765_CH1 + last,
                              SW_CAN_CAN_CH1,
                              SW_CAN_CAN_CH1 + last,
                              SW_CAN_ISO15765_CH1,
                              SW_CAN_ISO15765_CH1 + last,
                              FT_CAN_CH1,
                              FT_CAN_CH1 + last,
                              FT_ISO15765_CH1,
                              FT_ISO15765_CH1 + last}) {
        const ConnectFlagsResult r = applyConnectFlagRules(protocol, 0);
        EXPECT_EQ(r.code, STATUS_NOERROR) << std::hex << protocol;
        EXPECT_EQ(r.flags, CAN_ID_BOTH) << std::hex << protocol;
    }
}

TEST(ApiRules, ConnectorsAndTheEthernetException) {
    EXPECT_EQ(checkConnector(CAN, J1962_CONNECTOR), STATUS_NOERROR);
    EXPECT_EQ(checkConnector(CAN, HX_CONNECTOR_10004), STATUS_NOERROR);
    EXPECT_EQ(checkConnector(CAN, 2), ERR_PIN_INVALID);
    EXPECT_EQ(checkConnector(HX_ETHERNET_PS_8013, 2), STATUS_NOERROR);
}

TEST(ApiRules, IoctlPointerRulesFollowTheTable) {
    int value = 0;
    struct Case {
        uint32_t ioctl;
        const void* input;
        const void* output;
        uint32_t expected;
    };
    const Case cases[] = {
        {GET_CONFIG, &value, &value, ERR_NULL_REQUIRED},
        {GET_CONFIG, &value, nullptr, STATUS_NOERROR},
        {READ_PIN_VOLTAGE, nullptr, &value, ERR_NULL_PARAMETER},
        {CLEAR_RX_QUEUE, &value, nullptr, ERR_NULL_REQUIRED},
        {START_REPEAT_MESSAGE, &value, nullptr, ERR_NULL_PARAMETER},
        {GET_DEVICE_INFO, &value, &value, ERR_NULL_REQUIRED},
        {HX_IOCTL_10004, nullptr, nullptr, STATUS_NOERROR},
        {HX_IOCTL_8023, nullptr, &value, STATUS_NOERROR},
        {FIVE_BAUD_INIT, &value, &value, STATUS_NOERROR},
    };
    for (const Case& c : cases) {
        const auto route = ioctlRoute(c.ioctl);
        ASSERT_TRUE(route.has_value()) << std::hex << c.ioctl;
        EXPECT_EQ(checkIoctlPointers(*route, c.input, c.output), c.expected) << std::hex << c.ioctl;
    }
    EXPECT_EQ(ioctlRoute(GET_DEVICE_CONFIG)->target, IoctlTarget::DeviceConfig);
    EXPECT_EQ(ioctlRoute(READ_PROG_VOLTAGE)->target, IoctlTarget::NotSupported);
    EXPECT_EQ(ioctlRoute(HX_IOCTL_10101)->target, IoctlTarget::Device);
    for (uint32_t unknown : {0x0Fu, 0x8003u, 0x800Eu, 0x8013u, 0x10102u, HX_IOCTL_LOGICAL_SET_CONFIG})
        EXPECT_FALSE(ioctlRoute(unknown).has_value()) << std::hex << unknown;
}

TEST(ApiRules, SelectResults) {
    struct Case {
        size_t ready;
        uint32_t threshold;
        uint32_t timeout;
        uint32_t expected;
    };
    const Case cases[] = {
        {1, 2, 100, ERR_TIMEOUT},  {0, 2, 100, ERR_BUFFER_EMPTY}, {2, 2, 100, STATUS_NOERROR},
        {1, 2, 0, STATUS_NOERROR}, {0, 2, 0, ERR_BUFFER_EMPTY},   {0, 0, 100, STATUS_NOERROR},
        {3, 0, 0, STATUS_NOERROR},
    };
    for (const Case& c : cases)
        EXPECT_EQ(selectResult(c.ready, c.threshold, c.timeout), c.expected)
            << c.ready << " ready, threshold " << c.threshold << ", time-out " << c.timeout;
}

} // namespace
} // namespace hx::passthru
