// The engine's journal: what it records in memory and in its file, and the tests' reader of it.
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "engine_fixture.h"
#include "engine_journal.h"
#include "hx/platform/system.h"
#include "hx/wire/sysmngr.h"

using namespace hx::engine;
using namespace hx::engine::test;
using hx::test::EngineJournal;
using hx::test::JournalMatch;
using hx::wire::Bytes;
using hx::wire::PortType;
namespace cmd = hx::wire::cmd;
namespace ctl = hx::wire::ctl;
namespace fs = std::filesystem;

namespace {

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A file of its own for each test.
fs::path journalFile(const std::string& name) {
    const auto dir = fs::temp_directory_path() / ("hx-journal-" + std::to_string(hx::platform::processId()));
    fs::create_directories(dir);
    const auto file = dir / (name + ".txt");
    fs::remove(file);
    return file;
}

constexpr std::string_view kBleAndUsb = R"(
[device]
type = usb
port = USB0
client_id = 7
fault = bad_checksum ctl 4 times 1
[device]
type = ble
port = Zelmo BLE 50%
client_id = 8
)";

} // namespace

class Journal : public EngineTest {
protected:
    void startJournaled(std::string_view scenario, const fs::path& file) {
        auto parsed = parseScenario(scenario);
        ASSERT_TRUE(parsed.scenario);
        engine = std::make_unique<Engine>(std::move(*parsed.scenario), EngineOptions{file});
        ASSERT_TRUE(engine->journalFileOk());
        ASSERT_TRUE(engine->start(0));
        port = engine->routerPort();
    }
};

TEST_F(Journal, RecordsEveryFrameBothWaysInOrderOnItsLink) {
    startWith(kOneUsbDevice);
    RouterClient router(port);
    const auto opened = router.open(PortType::Usb, "\\\\.\\USB0");
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->status, 0);
    VniClient vni(opened->vniPort);
    ASSERT_TRUE(vni.registerClient());
    const uint8_t seq =
        vni.send(cmd::kSysMngrIoControl, hx::wire::kSystemManagerId, Bytes{ctl::kReadSerialNumber});
    ASSERT_TRUE(vni.receive());
    ASSERT_EQ(router.close(), 0);

    const Bytes openResult{0, static_cast<uint8_t>(opened->vniPort >> 8),
                           static_cast<uint8_t>(opened->vniPort)};
    struct Expected {
        std::string link;
        JournalDirection direction;
        uint8_t code;
        Bytes bytes;
    };
    const auto rx = JournalDirection::Received;
    const auto tx = JournalDirection::Sent;
    const std::vector<Expected> expected = {
        {"router", rx, 0x01, concat({1}, bytesOf(std::string_view("\\\\.\\USB0\0", 9)))},
        {"router", tx, 0x11, openResult},
        {"vni:USB0", rx, cmd::kClientRegister, {cmd::kClientRegister, 1, 255, 254, 0, 0}},
        {"vni:USB0", tx, cmd::kClientRegisterReply, {cmd::kClientRegisterReply, 1, 254, 255, 0, 1, 1}},
        {"vni:USB0",
         rx,
         cmd::kSysMngrIoControl,
         {cmd::kSysMngrIoControl, seq, 1, 254, 0, 1, ctl::kReadSerialNumber}},
        {"vni:USB0", tx, cmd::kSysMngrIoControlReply,
         concat({cmd::kSysMngrIoControlReply, seq, 254, 1, 0, 11, ctl::kReadSerialNumber},
                bytesOf(std::string_view("ZL0000042\0", 10)))},
        {"router", rx, 0x03, {}},
        {"router", tx, 0x13, {0}},
    };
    const auto entries = engine->journal();
    ASSERT_EQ(entries.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].link, expected[i].link);
        EXPECT_EQ(entries[i].direction, expected[i].direction);
        EXPECT_EQ(entries[i].code, expected[i].code);
        EXPECT_EQ(entries[i].bytes, expected[i].bytes);
        EXPECT_TRUE(entries[i].note.empty());
    }
    // The accessors read the VNI header and data.
    EXPECT_EQ(entries[4].sequence(), seq);
    EXPECT_EQ(entries[4].source(), 1);
    EXPECT_EQ(entries[4].destination(), 254);
    EXPECT_EQ(entries[4].controlCode(), ctl::kReadSerialNumber);
    EXPECT_EQ(entries[5].controlCode(), ctl::kReadSerialNumber);
    EXPECT_EQ(entries[4].data(), Bytes{ctl::kReadSerialNumber});
    EXPECT_EQ(entries[1].sequence(), std::nullopt); // not a VNI message
    EXPECT_EQ(engine->journalSize(), expected.size());
}

TEST_F(Journal, TheFileHoldsWhatTheEngineHoldsAndTheReaderGivesItBack) {
    const auto file = journalFile("file");
    startJournaled(kBleAndUsb, file);
    {
        auto usb = openDevice(port, PortType::Usb, "\\\\.\\USB0");
        ASSERT_TRUE(usb);
        ASSERT_TRUE(usb->vni->registerClient());
        // Spoiled on the way out: journaled whole, with a note.
        usb->vni->send(cmd::kSysMngrIoControl, hx::wire::kSystemManagerId, Bytes{ctl::kReadBootVersion});
        EXPECT_EQ(usb->vni->link().receive(2000ms).kind, RawFrame::Kind::BadChecksum);
        auto ble = openDevice(port, PortType::BluetoothLe, "Zelmo BLE 50%");
        ASSERT_TRUE(ble);
        ASSERT_TRUE(ble->vni->registerClient());
        EXPECT_EQ(ble->router->close(), 0);
        EXPECT_EQ(usb->router->close(), 0);
    }
    const auto inMemory = engine->journal();
    const auto fromFile = EngineJournal(file).entries();
    ASSERT_EQ(fromFile.size(), inMemory.size());
    for (size_t i = 0; i < inMemory.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fromFile[i].link, inMemory[i].link);
        EXPECT_EQ(fromFile[i].direction, inMemory[i].direction);
        EXPECT_EQ(fromFile[i].code, inMemory[i].code);
        EXPECT_EQ(fromFile[i].bytes, inMemory[i].bytes);
        EXPECT_EQ(fromFile[i].note, inMemory[i].note);
    }
    // A port name with blanks and '%' keeps its link apart from the other fields.
    const auto bleRegister =
        hx::test::select(fromFile, JournalMatch::tx(cmd::kClientRegisterReply).on("vni:Zelmo BLE 50%"));
    ASSERT_EQ(bleRegister.size(), 1u);
    EXPECT_EQ(bleRegister[0].data(), Bytes{8});
    const auto spoiled = hx::test::select(fromFile, JournalMatch::txControl(ctl::kReadBootVersion));
    ASSERT_EQ(spoiled.size(), 1u);
    EXPECT_EQ(spoiled[0].note, "bad_checksum");
    EXPECT_EQ(spoiled[0].data(), concat({ctl::kReadBootVersion}, bytesOf(std::string_view("BL 1.0.0\0", 9))));
    // The close request has no payload.
    const auto closes = hx::test::select(fromFile, JournalMatch::rx(0x03));
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_TRUE(closes[0].bytes.empty());
}

TEST(JournalReader, TakesOnlyWholeLinesAndPicksUpWhatIsAppendedLater) {
    const auto file = journalFile("reader");
    std::ofstream out(file, std::ios::binary);
    out << "router rx 00 0131464339003831333900\nvni:USB0 tx fd fd01fe01000101";
    out.flush();
    EngineJournal journal(file);
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal.entries()[0].bytes, (Bytes{1, '1', 'F', 'C', '9', 0, '8', '1', '3', '9', 0}));
    out << "\nvni:Zelmo%20BLE rx 05 0501010100011e 0\n";
    out.flush();
    // The line without its line feed was still being written; now it is whole.
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal.entries()[1].link, "vni:USB0");
    EXPECT_EQ(journal.entries()[1].data(), Bytes{1});
    EXPECT_EQ(journal.entries()[2].link, "vni:Zelmo BLE");
    EXPECT_EQ(journal.entries()[2].note, "0");
    EXPECT_EQ(journal.since(2).size(), 1u);
}

TEST(JournalReader, RefusesLinesThatAreNotJournalLines) {
    const char* bad[] = {
        "",
        "router rx 00",              // no bytes field
        "router xx 00 -",            // no direction
        "router rx 0 -",             // code not two digits
        "router rx 00 abc",          // odd hex
        "router rx 00 zz",           // not hex
        "router rx 00 ",             // empty bytes field instead of "-"
        "usb rx 00 -",               // unknown link
        "vni:Bad%2 rx 00 -",         // broken escape
        "router rx 00 - note extra", // too many fields
        "router  rx 00 -",           // double blank
    };
    for (const char* line : bad) {
        EXPECT_FALSE(hx::test::parseJournalLine(line)) << '"' << line << '"';
    }
    EXPECT_TRUE(hx::test::parseJournalLine("router tx 13 00"));
}

TEST_F(Journal, WaitingForAnEntryIsBoundedAndWakesWhenItComes) {
    const auto file = journalFile("wait");
    startJournaled(kOneUsbDevice, file);
    const auto registered = JournalMatch::rx(cmd::kClientRegister);
    EXPECT_FALSE(engine->waitForJournal(registered, 50ms));
    EXPECT_FALSE(EngineJournal(file).waitFor(registered, 50ms));
    auto client = std::async(std::launch::async, [this] {
        auto d = openDevice(port, PortType::Usb, "\\\\.\\USB0");
        return d && d->vni->registerClient();
    });
    const auto inMemory = engine->waitForJournal(registered, 10s);
    const auto inFile = EngineJournal(file).waitFor(registered, 10s);
    EXPECT_TRUE(client.get());
    ASSERT_TRUE(inMemory);
    ASSERT_TRUE(inFile);
    EXPECT_EQ(inMemory->bytes, inFile->bytes);
    // From an index on: the open request is entry 0, so searching from 1 does not find it.
    EXPECT_TRUE(engine->waitForJournal(JournalMatch::rx(0x01), 0ms, 0));
    EXPECT_FALSE(engine->waitForJournal(JournalMatch::rx(0x01), 0ms, 1));
}
