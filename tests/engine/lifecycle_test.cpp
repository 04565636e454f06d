#include <thread>

#include "engine_fixture.h"

using namespace hx::engine;
using namespace hx::engine::test;
using hx::wire::PortType;

class Lifecycle : public EngineTest {};

TEST_F(Lifecycle, StopEndsCleanlyWithClientsStillConnected) {
    startWith(kOneUsbDevice);
    auto d = openRegistered(PortType::Usb, "\\\\.\\USB0");
    ASSERT_TRUE(d.vni);
    RouterClient idle(port); // a session that never sends anything
    ASSERT_TRUE(idle.connected());
    engine->stop();
    EXPECT_EQ(d.vni->link().receive(2000ms).kind, RawFrame::Kind::Closed);
    EXPECT_EQ(d.router->link().receive(2000ms).kind, RawFrame::Kind::Closed);
    EXPECT_EQ(idle.link().receive(2000ms).kind, RawFrame::Kind::Closed);
    RouterClient late(port);
    EXPECT_FALSE(late.connected());
    engine->stop(); // idempotent
}

TEST_F(Lifecycle, StopDropsDelayedRepliesAndPendingTimedFaults) {
    startWith(
        "[device]\ntype = usb\nport = USB0\nfault = delay 60000 ctl 7\nfault = disconnect after 60000\n");
    auto d = openRegistered(PortType::Usb, "\\\\.\\USB0");
    ASSERT_TRUE(d.vni);
    d.vni->send(hx::wire::cmd::kSysMngrIoControl, hx::wire::kSystemManagerId,
                hx::wire::Bytes{hx::wire::ctl::kReadSerialNumber});
    engine.reset(); // must not wait for the minute
    EXPECT_EQ(d.vni->link().receive(2000ms).kind, RawFrame::Kind::Closed);
}

TEST_F(Lifecycle, AnOpenWhoseVniLinkIsNeverConnectedIsGivenUp) {
    startWith(kOneUsbDevice);
    RouterClient router(port);
    const auto opened = router.open(PortType::Usb, "\\\\.\\USB0");
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->status, 0);
    std::this_thread::sleep_for(2000ms); // well past the 1 s accept window
    VniClient vni(opened->vniPort);
    EXPECT_FALSE(vni.connected() && vni.registerClient());
    EXPECT_EQ(router.close(), 0);
}

TEST_F(Lifecycle, ASecondEngineCannotTakeATakenPort) {
    startWith(kOneUsbDevice);
    Engine second(defaultScenario());
    EXPECT_FALSE(second.start(port));
    Engine third(defaultScenario());
    ASSERT_TRUE(third.start(0));
    EXPECT_FALSE(third.start(0)); // started once only
}
