// One suite over every bus class of the library's list: each row gets its connects (every allowed
// pin set and rate, and refusals), its transmit checks and its parameters round trip. A class
// added to the list is covered by adding its row.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "bus_fixture.h"
#include "hx/passthru/last_error.h"

namespace hx::passthru {
// Test lists show a row by its class name.
void PrintTo(const BusClass& row, std::ostream* os) {
    *os << row.profile->word;
}
} // namespace hx::passthru

namespace hx::passthru::test {
namespace {

// Resources some classes expect after their pins (the CAN FD data-phase rate).
std::vector<uint32_t> resourcesFor(const BusProfile& p, const PinRoute& route) {
    std::vector<uint32_t> r = route.pins;
    if (p.msgProtocolId == FD_CAN_PS) {
        r.push_back(2000000);
    }
    return r;
}

class BusClassSuite : public ::testing::TestWithParam<BusClass>, public BusFixture {
protected:
    const BusProfile& p() const { return *GetParam().profile; }
    uint32_t connect(CProtocolBase& channel, const PinRoute& route, uint32_t rate) {
        std::vector<uint32_t> r = resourcesFor(p(), route);
        return channel.vConnect(p().protocolIds[0], CAN_ID_BOTH | route.flagValue, rate, route.connector,
                                static_cast<uint32_t>(r.size()), r.data(), nullptr, nullptr, 0);
    }
    std::unique_ptr<CProtocolBase> connected() {
        auto channel = make(GetParam());
        EXPECT_EQ(connect(*channel, p().pins.front(), p().connectRates.front()), STATUS_NOERROR);
        return channel;
    }
    uint32_t validFlags() const { return p().txFlags.empty() ? 0 : p().txFlags.front(); }
    // The smallest message the class sends (where its bytes are checked, a well-formed one).
    Frame valid() const {
        std::vector<uint8_t> data(p().minSize, 0);
        if (p().msgProtocolId == ISO14230) {
            data = {0xC1, 0x33, 0xF1, 0x81};
        } else if (p().msgProtocolId == J1850PWM) {
            data = {0x61, 0x6A, 0xF0}; // the default node address as the source
        }
        return Frame(p().msgProtocolId, data, validFlags());
    }
};

TEST_P(BusClassSuite, EveryPinRouteOpensItsDeviceProtocol) {
    for (const PinRoute& route : p().pins) {
        auto channel = make(GetParam());
        ASSERT_EQ(connect(*channel, route, p().connectRates.front()), STATUS_NOERROR) << route.deviceProtocol;
        ASSERT_FALSE(device.connects().empty());
        const ConnectCall call = device.connects().back();
        EXPECT_EQ(call.protocolId, route.deviceProtocol);
        EXPECT_EQ(call.connector, route.connector);
        EXPECT_EQ(call.resources, route.pins) << "the device gets the pins";
        EXPECT_EQ(channel->vDisconnect(false), STATUS_NOERROR);
    }
}

TEST_P(BusClassSuite, WrongPinsAndRatesAreRefusedBeforeTheDeviceIsAsked) {
    const PinRoute& first = p().pins.front();
    PinRoute reversed = first;
    std::reverse(reversed.pins.begin(), reversed.pins.end());
    PinRoute otherConnector = first;
    otherConnector.connector = HX_CONNECTOR_10004;
    PinRoute onePin = first;
    onePin.pins.pop_back();
    for (const PinRoute& wrong : {reversed, otherConnector, onePin}) {
        if (p().route(wrong.connector, static_cast<uint32_t>(wrong.pins.size()), wrong.pins.data(),
                      CAN_ID_BOTH | first.flagValue) != nullptr) {
            continue; // a one-pin route reads the same reversed
        }
        auto channel = make(GetParam());
        EXPECT_EQ(connect(*channel, wrong, p().connectRates.front()), ERR_PIN_INVALID);
    }
    for (uint32_t rate : p().connectRates) {
        auto channel = make(GetParam());
        EXPECT_EQ(connect(*channel, first, rate), STATUS_NOERROR) << rate;
    }
    auto channel = make(GetParam());
    EXPECT_EQ(connect(*channel, first, 12345), ERR_INVALID_BAUDRATE);
    EXPECT_FALSE(channel->isConnected());
    EXPECT_EQ(device.connects().size(), p().connectRates.size());
}

TEST_P(BusClassSuite, TransmitChecksComeBeforeAnythingIsQueued) {
    auto channel = connected();
    Frame good = valid();
    Frame otherProtocol = valid();
    otherProtocol.msg.ProtocolID = p().msgProtocolId + 1;
    Frame badFlags = valid();
    badFlags.msg.TxFlags = ISO15765_FRAME_PAD;
    Frame tooShort(p().msgProtocolId, std::vector<uint8_t>(p().minSize - 1, 0), validFlags());
    Frame tooLong(p().msgProtocolId, std::vector<uint8_t>(p().maxSize + 1, 0), validFlags());
    struct Case {
        const char* what;
        const Frame* wrong;
        uint32_t expected;
    };
    for (const Case& c :
         {Case{"protocol", &otherProtocol, ERR_MSG_PROTOCOL_ID}, Case{"flags", &badFlags, ERR_INVALID_MSG},
          Case{"short", &tooShort, ERR_INVALID_MSG}, Case{"long", &tooLong, ERR_INVALID_MSG}}) {
        if (c.wrong == &badFlags && p().txFlags.empty()) {
            continue; // the class takes any TxFlags
        }
        if (p().oneMessagePerWrite) {
            PASSTHRU_MSG single = c.wrong->msg;
            uint32_t count = 1;
            EXPECT_EQ(channel->vWriteMsgs(&single, &count, 0), c.expected) << c.what;
        } else {
            PASSTHRU_MSG batch[] = {good.msg, c.wrong->msg, good.msg};
            uint32_t count = 3;
            EXPECT_EQ(channel->vWriteMsgs(batch, &count, 0), c.expected) << c.what;
        }
        uint32_t id = 0;
        EXPECT_EQ(channel->vStartPeriodicMsg(&c.wrong->msg, &id, 100, 1),
                  p().periodicRefused ? ERR_NOT_SUPPORTED : c.expected)
            << c.what;
    }
    if (p().oneMessagePerWrite) {
        PASSTHRU_MSG two[] = {good.msg, good.msg};
        uint32_t count = 2;
        EXPECT_EQ(channel->vWriteMsgs(two, &count, 0), ERR_EXCEEDED_LIMIT);
    }
    EXPECT_TRUE(device.periodics().empty());
    uint32_t one = 1;
    ASSERT_EQ(channel->vWriteMsgs(&good.msg, &one, 1000), STATUS_NOERROR);
    EXPECT_EQ(device.sent().size(), 1u) << "only the good message reached the device";
    uint32_t id = 0;
    EXPECT_EQ(channel->vStartPeriodicMsg(&good.msg, &id, 100, 1),
              p().periodicRefused ? ERR_NOT_SUPPORTED : STATUS_NOERROR);
    EXPECT_EQ(device.periodics().size(), p().periodicRefused ? 0u : 1u);
}

TEST_P(BusClassSuite, ParametersRoundTripAndReachTheDevice) {
    auto channel = connected();
    for (const ParamRule& rule : p().params) {
        if (!rule.get || !rule.set) {
            continue;
        }
        std::vector<uint32_t> values = rule.values;
        if (rule.check != ParamCheck::Class) {
            SCONFIG initial{rule.id, 0xDEAD};
            SCONFIG_LIST list{1, &initial};
            ASSERT_EQ(channel->vIoctl(GET_CONFIG, &list, nullptr), STATUS_NOERROR) << rule.id;
            EXPECT_EQ(initial.Value, rule.initial) << "the default of " << rule.id;
        }
        if (rule.check == ParamCheck::Range) {
            values = {rule.min, rule.max};
        } else if (rule.check == ParamCheck::Any) {
            values = {0x12345678};
        }
        if (rule.check == ParamCheck::Class) {
            SCONFIG current{rule.id, 0};
            SCONFIG_LIST list{1, &current};
            ASSERT_EQ(channel->vIoctl(GET_CONFIG, &list, nullptr), STATUS_NOERROR) << rule.id;
            values = {current.Value};
        }
        for (uint32_t value : values) {
            SCONFIG pair{rule.id, value};
            SCONFIG_LIST list{1, &pair};
            const size_t sentBefore = device.configs().size();
            ASSERT_EQ(channel->vIoctl(SET_CONFIG, &list, nullptr), STATUS_NOERROR) << rule.id << "=" << value;
            if (rule.forwarded) {
                ASSERT_EQ(device.configs().size(), sentBefore + 1) << rule.id;
                EXPECT_EQ(device.configs().back().Parameter, rule.id);
                EXPECT_EQ(device.configs().back().Value, value);
            } else {
                EXPECT_EQ(device.configs().size(), sentBefore) << rule.id << " stays on the host";
            }
            SCONFIG read{rule.id, 0xDEAD};
            SCONFIG_LIST readList{1, &read};
            ASSERT_EQ(channel->vIoctl(GET_CONFIG, &readList, nullptr), STATUS_NOERROR);
            EXPECT_EQ(read.Value, value & rule.keep) << rule.id;
        }
        if (rule.check == ParamCheck::Range) {
            std::vector<uint32_t> outside;
            if (rule.max != 0xFFFFFFFF) {
                outside.push_back(rule.max + 1);
            }
            if (rule.min != 0) {
                outside.push_back(rule.min - 1);
            }
            for (uint32_t value : outside) {
                SCONFIG pair{rule.id, value};
                SCONFIG_LIST list{1, &pair};
                EXPECT_EQ(channel->vIoctl(SET_CONFIG, &list, nullptr), ERR_INVALID_IOCTL_VALUE)
                    << rule.id << "=" << value;
            }
        }
        if (rule.check == ParamCheck::OneOf) {
            SCONFIG pair{rule.id, 0x7777};
            SCONFIG_LIST list{1, &pair};
            EXPECT_EQ(channel->vIoctl(SET_CONFIG, &list, nullptr), ERR_INVALID_IOCTL_VALUE) << rule.id;
        }
    }
    SCONFIG unknown{0xDEAD, 0};
    SCONFIG_LIST list{1, &unknown};
    EXPECT_EQ(channel->vIoctl(GET_CONFIG, &list, nullptr), ERR_NOT_SUPPORTED);
    EXPECT_EQ(channel->vIoctl(SET_CONFIG, &list, nullptr), ERR_NOT_SUPPORTED);
    EXPECT_EQ(channel->vIoctl(SET_CONFIG, nullptr, nullptr), ERR_NULL_PARAMETER);
    SCONFIG_LIST empty{0, &unknown};
    EXPECT_EQ(channel->vIoctl(GET_CONFIG, &empty, nullptr), ERR_FAILED);
    EXPECT_EQ(lastErrorText(), std::string(p().word) + " : Invalid NumOfParams value");
}

TEST_P(BusClassSuite, IoctlsOutsideTheClassTableAreNotSupported) {
    auto channel = connected();
    for (uint32_t id : {READ_PIN_VOLTAGE, FIVE_BAUD_INIT, HX_IOCTL_800F, 0x12345u}) {
        if (std::find(p().baseIoctls.begin(), p().baseIoctls.end(), id) != p().baseIoctls.end()) {
            continue;
        }
        EXPECT_EQ(channel->vIoctl(id, nullptr, nullptr), ERR_NOT_SUPPORTED) << id;
    }
    for (uint32_t id : {CLEAR_TX_QUEUE, CLEAR_RX_QUEUE, CLEAR_PERIODIC_MSGS, CLEAR_MSG_FILTERS}) {
        EXPECT_EQ(channel->vIoctl(id, nullptr, nullptr), STATUS_NOERROR) << id;
    }
    EXPECT_TRUE(device.ioctls().empty()) << "none of these reached the device";
}

std::string rowName(const ::testing::TestParamInfo<BusClass>& info) {
    std::string name = info.param.profile->word;
    std::replace(name.begin(), name.end(), '_', 'x');
    return name;
}

// Every row with a pin table (CCD has none: the device refuses it, see its own test).
std::vector<BusClass> rowsWithPins() {
    std::vector<BusClass> rows;
    for (const BusClass& c : busClasses()) {
        if (!c.profile->pins.empty()) {
            rows.push_back(c);
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, BusClassSuite, ::testing::ValuesIn(rowsWithPins()), rowName);

} // namespace
} // namespace hx::passthru::test
