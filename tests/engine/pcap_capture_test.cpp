// The device's capture file: every frame its CAN buses carried, with the bus's own time stamps.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "can_fixture.h"
#include "hx/platform/system.h"
#include "pcap_file.h"

using namespace hx::engine::test;
using hx::wire::Bytes;

namespace {

namespace fs = std::filesystem;

class CaptureTest : public CanTest {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("hx-engine-capture-" + std::to_string(hx::platform::processId()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    fs::path dir;
};

uint32_t counterOf(const std::vector<uint8_t>& data) {
    return uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | data[3];
}

TEST_F(CaptureTest, HoldsEveryFrameOfFullyLoadedWireTimeBusesWithTheirBusTimes) {
    constexpr uint32_t kCount = 1500;
    const auto file = dir / "bus.pcap";
    open("[device]\ntype = usb\nport = USB0\nbus_statistics_ms = 0\ncapture = " + file.string() +
         "\n"
         "bus = 6/14 500000 wire\nbus = 3/11 500000 wire\n"
         "traffic = 6/14 id 0x100 len 8 rate max count 1500 start filter\n"
         "traffic = 3/11 id 0x18DAF110 ext len 8 rate max count 1500 start filter\n");
    const uint8_t a = openCan(kCanType, 1, canInit());
    const uint8_t b = openCan(kCanType, 2, canInit(500000, 1 + 4 + 8));
    const uint8_t fd = openCan(kCanFdType, 1, canFdInit());
    ok(13, a, Bytes{1, 0, 1, 0, 0});
    ok(13, b, Bytes{1, 1, 1, 0, 0});
    // One CAN FD frame with bit-rate switch from a module, among the traffic of 6/14.
    Bytes write{0, 0x06, 0, 0, 0x01, 0x23};
    for (uint8_t i = 0; i < 12; ++i) {
        write.push_back(i);
    }
    ok(5, fd, write);

    // The device clock's time of each traffic frame, as the modules heard them.
    std::map<uint8_t, std::vector<uint32_t>> heard;
    while (heard[a].size() < kCount || heard[b].size() < kCount) {
        const auto r = nextRecord(heard[a].size() < kCount ? a : b, 5s);
        ASSERT_TRUE(r) << heard[a].size() << " " << heard[b].size();
        ASSERT_EQ(counterOf(r->payload), heard[r->module].size());
        heard[r->module].push_back(r->time);
    }
    engine.reset(); // closes the capture

    std::string error;
    const auto capture = hx::test::readPcapFile(file, error);
    ASSERT_TRUE(capture) << error;
    EXPECT_EQ(capture->linkType, 227u);
    std::vector<const hx::test::PcapFrame*> busA;
    std::vector<const hx::test::PcapFrame*> busB;
    size_t fdFrames = 0;
    for (const auto& f : capture->frames) {
        if (f.id == 0x100 && !f.extended && !f.fd) {
            ASSERT_EQ(f.data.size(), 8u);
            EXPECT_EQ(counterOf(f.data), busA.size());
            busA.push_back(&f);
        } else if (f.id == 0x18DAF110 && f.extended && !f.fd) {
            ASSERT_EQ(f.data.size(), 8u);
            EXPECT_EQ(counterOf(f.data), busB.size());
            busB.push_back(&f);
        } else {
            ++fdFrames;
            EXPECT_EQ(f.id, 0x123u);
            EXPECT_FALSE(f.extended);
            EXPECT_TRUE(f.fd);
            EXPECT_EQ(f.fdFlags, 0x05) << "FD frame with bit-rate switch";
            EXPECT_EQ(f.data, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
        }
    }
    EXPECT_EQ(fdFrames, 1u);
    ASSERT_EQ(busA.size(), kCount) << "every frame the bus carried";
    ASSERT_EQ(busB.size(), kCount);
    // The capture's times are the bus's: frame by frame they keep the spacing the device reported
    // (its clock counts the same microseconds), which is the frames' time on the wire.
    for (const auto& [frames, module] : {std::pair{&busA, a}, {&busB, b}}) {
        const auto& times = heard[module];
        for (size_t k = 1; k < kCount; ++k) {
            const int64_t captured = static_cast<int64_t>((*frames)[k]->micros - (*frames)[0]->micros);
            const int64_t onDevice = static_cast<int64_t>(times[k] - times[0]);
            ASSERT_LE(std::abs(captured - onDevice), 2) << "frame " << k << " of module " << int(module);
        }
    }
}

TEST_F(CaptureTest, ImmediateTimingStampsFramesWithTheHostTime) {
    const auto file = dir / "bus.pcap";
    open("[device]\ntype = usb\nport = USB0\nbus_statistics_ms = 0\necu = 6/14 echo\ncapture = " +
         file.string() + "\n");
    const uint8_t id = openCan(kCanType, 1, canInit());
    ok(13, id, Bytes{1, 0, 1, 0, 0});
    const auto before = std::chrono::system_clock::now();
    ok(5, id, Bytes{0, 0, 0, 0, 0x07, 0xE0, 0x01, 0x02});
    ASSERT_TRUE(nextRecord(id)); // the echo ECU's answer
    const auto after = std::chrono::system_clock::now();
    engine.reset();

    std::string error;
    const auto capture = hx::test::readPcapFile(file, error);
    ASSERT_TRUE(capture) << error;
    ASSERT_EQ(capture->frames.size(), 2u);
    EXPECT_EQ(capture->frames[0].id, 0x7E0u);
    EXPECT_EQ(capture->frames[0].data, (std::vector<uint8_t>{0x01, 0x02}));
    EXPECT_EQ(capture->frames[1].id, 0x7E8u);
    EXPECT_EQ(capture->frames[1].data, (std::vector<uint8_t>{0x41, 0x02}));
    const auto micros = [](std::chrono::system_clock::time_point t) {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count());
    };
    for (const auto& f : capture->frames) {
        // A millisecond of slack for the steady clock's drift against the wall clock.
        EXPECT_GE(f.micros + 1000, micros(before));
        EXPECT_LE(f.micros, micros(after) + 1000);
    }
}

TEST_F(CaptureTest, ScenarioCapturePathsAreTakenFromTheScenarioFilesFolder) {
    {
        std::ofstream(dir / "s.txt") << "[device]\nport = A\ncapture = sub/a.pcap\n"
                                        "[device]\nport = B\ncapture = /var/tmp/b.pcap\n"
                                        "[device]\nport = C\n";
    }
    const auto scenario = hx::engine::loadScenarioFile(dir / "s.txt");
    ASSERT_EQ(scenario.devices.size(), 3u);
    EXPECT_EQ(scenario.devices[0].capture, dir / "sub/a.pcap");
    EXPECT_EQ(scenario.devices[1].capture, fs::path("/var/tmp/b.pcap"));
    EXPECT_FALSE(scenario.devices[2].capture);
    EXPECT_FALSE(hx::engine::parseScenario("[device]\ncapture =\n").scenario);
}

} // namespace

TEST_F(CaptureTest, SingleWireAndFaultTolerantBusesAreCapturedToo) {
    constexpr uint8_t kSingleWireType = 3;
    constexpr uint8_t kFaultTolerantType = 5;
    const auto file = dir / "bus.pcap";
    open("[device]\ntype = usb\nport = USB0\nbus_statistics_ms = 0\ncapture = " + file.string() + "\n");
    const uint8_t sw = openCan(kSingleWireType, 1, canInit(33333));
    const uint8_t ft = openCan(kFaultTolerantType, 2, canInit(125000)); // pins 3/11
    ok(5, sw, Bytes{0, 0, 0, 0, 0x06, 0x21, 0xAA});
    ok(5, ft, Bytes{0, 0, 0, 0, 0x06, 0x42, 0xBB});
    engine.reset();

    std::string error;
    const auto capture = hx::test::readPcapFile(file, error);
    ASSERT_TRUE(capture) << error;
    std::map<uint32_t, std::vector<uint8_t>> byId;
    for (const auto& f : capture->frames) {
        byId[f.id] = f.data;
    }
    EXPECT_EQ(byId[0x621], (std::vector<uint8_t>{0xAA}));
    EXPECT_EQ(byId[0x642], (std::vector<uint8_t>{0xBB}));
}
