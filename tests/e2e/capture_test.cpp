// Captures of the simulated buses and of what an application read, opened by Debian's tshark: an
// implementation of ISO 15765 and UDS that is not ours checks what the engine and the library put
// on the wire.
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pcap_file.h"
#include "stack.h"

namespace hx::e2e {
namespace {

namespace fs = std::filesystem;

bool haveTshark() {
    return std::system("command -v tshark > /dev/null 2>&1") == 0;
}

// One row of tshark's field output per frame, the fields in the order asked for; a field that
// occurs several times in a frame holds its values joined by ','.
using Row = std::vector<std::string>;

constexpr const char* kAsUds = "-d can.subdissector,iso15765 -d iso15765.subdissector,uds";

std::vector<Row> tsharkFields(const fs::path& capture, const std::vector<std::string>& fields,
                              std::string& output, const std::string& decodeAs = kAsUds) {
    std::string command = "tshark -r '" + capture.string() + "' " + decodeAs +
                          " -T fields -E separator=/t -E occurrence=a -E aggregator=,";
    for (const auto& f : fields)
        command += " -e " + f;
    const auto out = capture.parent_path() / (capture.filename().string() + ".fields.txt");
    const auto err = capture.parent_path() / (capture.filename().string() + ".stderr.txt");
    EXPECT_EQ(std::system((command + " > '" + out.string() + "' 2> '" + err.string() + "'").c_str()), 0)
        << readText(err);
    output = readText(out);
    std::vector<Row> rows;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        Row row;
        size_t at = 0;
        for (;;) {
            const size_t tab = line.find('\t', at);
            row.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos)
                break;
            at = tab + 1;
        }
        row.resize(fields.size());
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string part; std::getline(in, part, ',');)
        if (!part.empty())
            out.push_back(part);
    return out;
}

uint32_t number(const std::string& s) {
    return static_cast<uint32_t>(std::stoul(s, nullptr, 0));
}

// What tshark made of a capture of ISO 15765 traffic, in the fields the checks below need.
struct Decoded {
    enum Column {
        Number,
        Time,
        Id,
        Type,
        SingleLength,
        FirstLength,
        Sequence,
        BlockSize,
        StMin,
        Reassembled,
        Sid,
        Reply,
        Did,
        Counter,
        Bad,
        Expert
    };
    // The UDS service as on the wire: the identifier, with 0x40 on a positive answer (0x7F negative).
    static uint32_t service(const Row& r);
    static uint32_t type(const Row& r);
    std::vector<Row> rows;
    std::string text; // tshark's output, for failure messages
};

Decoded decode(const fs::path& capture) {
    Decoded d;
    d.rows = tsharkFields(capture,
                          {"frame.number", "frame.time_epoch", "can.id", "iso15765.message_type",
                           "iso15765.data_length", "iso15765.frame_length", "iso15765.sequence_number",
                           "iso15765.flow_control.bs", "iso15765.flow_control.stmin",
                           "iso15765.reassembled.length", "uds.sid", "uds.reply", "uds.rdbi.data_identifier",
                           "uds.td.block_sequence_counter", "_ws.malformed", "_ws.expert.severity"},
                          d.text);
    return d;
}

uint32_t Decoded::type(const Row& r) {
    return r[Type].empty() ? 0xFF : number(r[Type]);
}

uint32_t Decoded::service(const Row& r) {
    return number(r[Sid]) | (!r[Reply].empty() && number(r[Reply]) != 0 ? 0x40 : 0);
}

// Every segmented message tshark saw begin was reassembled with the length its first frame
// announced; nothing is malformed and no expert note is an error; the lengths reassembled.
std::multiset<uint32_t> checkReassembly(const Decoded& d) {
    std::multiset<uint32_t> announced;
    std::multiset<uint32_t> reassembled;
    constexpr uint32_t kExpertError = 0x00800000;
    for (const auto& r : d.rows) {
        EXPECT_TRUE(r[Decoded::Bad].empty()) << "frame " << r[Decoded::Number] << " malformed";
        for (const auto& severity : split(r[Decoded::Expert]))
            EXPECT_LT(number(severity), kExpertError) << "frame " << r[Decoded::Number];
        if (Decoded::type(r) == 1)
            announced.insert(number(r[Decoded::FirstLength]));
        if (!r[Decoded::Reassembled].empty())
            reassembled.insert(number(r[Decoded::Reassembled]));
    }
    EXPECT_EQ(reassembled, announced) << d.text;
    return reassembled;
}

std::set<uint32_t> valuesOf(const Decoded& d, Decoded::Column column) {
    std::set<uint32_t> out;
    for (const auto& r : d.rows)
        for (const auto& v : split(r[column]))
            out.insert(number(v));
    return out;
}

std::set<uint32_t> servicesOf(const Decoded& d) {
    std::set<uint32_t> out;
    for (const auto& r : d.rows)
        if (!r[Decoded::Sid].empty())
            out.insert(Decoded::service(r));
    return out;
}

bool includes(const std::set<uint32_t>& all, const std::set<uint32_t>& some) {
    return std::includes(all.begin(), all.end(), some.begin(), some.end());
}

std::string hex2(size_t v) {
    static constexpr char kDigits[] = "0123456789abcdef";
    return {kDigits[(v >> 4) & 15], kDigits[v & 15]};
}

std::vector<uint8_t> randomImage(size_t size) {
    std::vector<uint8_t> image(size);
    std::mt19937 random(7);
    for (auto& b : image)
        b = static_cast<uint8_t>(random());
    return image;
}

// The capture of one hx-diag run: the engine's file is complete once the router server unloaded it.
fs::path takeCapture(const Stack& stack, const std::string& name) {
    EXPECT_TRUE(stack.routerServerEnded(10s));
    const auto taken = stack.folder() / name;
    fs::rename(stack.folder() / "bus.pcap", taken);
    return taken;
}

TEST(E2E, CaptureOfAUdsSessionAndADownloadDecodesInTshark) {
    if (!haveTshark())
        GTEST_SKIP() << "tshark is not installed";
    // The ECU asks for blocks of 8 consecutive frames at least 1 ms apart from the tester.
    Stack stack({.scenario = "[device]\ntype = usb\nport = USB0\ncapture = bus.pcap\necu = 6/14 engine\n"
                             "block_size = 8\nst_min = 1\n"});
    ASSERT_TRUE(stack.isParent());
    {
        const auto [status, output] = runDiag(stack, "");
        ASSERT_EQ(status, 0) << output;
    }
    const auto session = decode(takeCapture(stack, "session.pcap"));
    {
        SCOPED_TRACE("session");
        const auto lengths = checkReassembly(session);
        EXPECT_TRUE(lengths.contains(20)) << "the VIN's answer, 62 F190 and 17 characters\n" << session.text;
        // Single-frame requests and their answers: read data by identifier, read DTC information.
        EXPECT_TRUE(includes(servicesOf(session), {0x22, 0x62, 0x19, 0x59})) << session.text;
        EXPECT_TRUE(includes(valuesOf(session, Decoded::Did), {0xF190, 0xF187, 0xF18C})) << session.text;
    }

    // One block of 4093 bytes (a 4095-byte TransferData) and one of the 907 left.
    const auto image = stack.folder() / "image.bin";
    const auto bytes = randomImage(5000);
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    {
        const auto [status, output] = runDiag(stack, "flash '" + image.string() + "'");
        ASSERT_EQ(status, 0) << output;
    }
    const auto flash = decode(takeCapture(stack, "flash.pcap"));
    SCOPED_TRACE("flash");
    const auto lengths = checkReassembly(flash);
    EXPECT_TRUE(lengths.contains(4095)) << flash.text;
    EXPECT_TRUE(lengths.contains(909)) << flash.text;
    EXPECT_TRUE(
        includes(servicesOf(flash), {0x10, 0x50, 0x27, 0x67, 0x34, 0x74, 0x36, 0x76, 0x37, 0x77, 0x11, 0x51}))
        << flash.text;
    EXPECT_TRUE(includes(valuesOf(flash, Decoded::Counter), {1, 2})) << "the two TransferData blocks";

    // The tester's consecutive frames: sequence numbers 1..15, 0, 1..; at most 8 after each flow
    // control of the ECU (block size 8, STmin 1 ms), and never closer than STmin within a block.
    size_t flowControls = 0;
    size_t inBlock = 0;
    uint32_t expected = 1;
    double last = 0;
    for (const auto& r : flash.rows) {
        const uint32_t id = number(r[Decoded::Id]);
        const uint32_t type = Decoded::type(r);
        if (id == 0x7E8 && type == 3) {
            ++flowControls;
            EXPECT_EQ(number(r[Decoded::BlockSize]), 8u) << "frame " << r[Decoded::Number];
            EXPECT_EQ(number(r[Decoded::StMin]), 1u) << "frame " << r[Decoded::Number];
            if (inBlock > 0) {
                EXPECT_EQ(inBlock, 8u) << "a block before frame " << r[Decoded::Number];
            }
            inBlock = 0;
        } else if (id == 0x7E0 && type == 1) {
            expected = 1;
            inBlock = 0;
        } else if (id == 0x7E0 && type == 2) {
            EXPECT_EQ(number(r[Decoded::Sequence]), expected) << "frame " << r[Decoded::Number];
            expected = (expected + 1) % 16;
            const double time = std::stod(r[Decoded::Time]);
            if (inBlock > 0) {
                EXPECT_GE(time - last, 0.001 - 1e-6) << "frame " << r[Decoded::Number];
            }
            last = time;
            EXPECT_LT(inBlock++, 8u) << "frame " << r[Decoded::Number];
        }
    }
    // 4095 bytes: a first frame and 585 consecutive frames in 74 blocks; 909: 129 in 17.
    EXPECT_GE(flowControls, 74u + 17u) << flash.text;
}

TEST(E2E, CaptureOfACanFdDownloadDecodesInTshark) {
    if (!haveTshark())
        GTEST_SKIP() << "tshark is not installed";
    Stack stack({.scenario = "[device]\ntype = usb\nport = USB0\ncapture = bus.pcap\necu = 6/14 engine\n"});
    ASSERT_TRUE(stack.isParent());
    // Blocks of 4122 bytes in 4124-byte TransferData requests: first frames with the 32-bit length.
    const auto image = stack.folder() / "image.bin";
    const auto bytes = randomImage(5000);
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const auto [status, output] = runDiag(stack, "flash --fd '" + image.string() + "'");
    ASSERT_EQ(status, 0) << output;
    const auto flash = decode(takeCapture(stack, "flash.pcap"));
    const auto lengths = checkReassembly(flash);
    EXPECT_TRUE(lengths.contains(4124)) << flash.text;
    EXPECT_TRUE(lengths.contains(5000 - 4122 + 2)) << flash.text;
    EXPECT_TRUE(
        includes(servicesOf(flash), {0x10, 0x50, 0x27, 0x67, 0x34, 0x74, 0x36, 0x76, 0x37, 0x77, 0x11, 0x51}))
        << flash.text;
    EXPECT_TRUE(includes(valuesOf(flash, Decoded::Counter), {1, 2})) << flash.text;

    // Every frame is a CAN FD frame; the tester's and the ECU's answers switch the bit rate as the
    // tester asked (the ECU's flow control frames do not, which is no error).
    std::string text;
    const auto rows = tsharkFields(stack.folder() / "flash.pcap",
                                   {"frame.len", "canfd.flags.brs", "can.id", "iso15765.message_type"}, text);
    ASSERT_FALSE(rows.empty());
    for (const auto& r : rows) {
        EXPECT_EQ(r[0], "72") << text;
        if (number(r[2]) == 0x7E0 || number(r[3]) != 3) {
            EXPECT_EQ(r[1], "1") << text;
        }
    }
}

TEST(E2E, MonitorCaptureHoldsWhatTheApplicationReadAsTheWireCarriedIt) {
    if (!haveTshark())
        GTEST_SKIP() << "tshark is not installed";
    // A classic 11-bit source and a CAN FD 29-bit one with bit-rate switch, started a little after
    // the monitor's filter; the engine captures the same bus through the environment variable.
    Stack stack(
        {.scenario =
             "[device]\ntype = usb\nport = USB0\n"
             "traffic = 6/14 id 0x100 len 2 rate 200 count 10 start filter delay 100\n"
             "traffic = 6/14 id 0x18DAF110 ext fd brs len 12 rate 200 count 10 start filter delay 100\n"});
    ASSERT_TRUE(stack.isParent());
    const auto app = stack.folder() / "app.pcap";
    const auto wire = stack.folder() / "wire.pcap";
    const auto [status, output] =
        runDiag(stack, "monitor --fd --count 20 --seconds 20 --pcap '" + app.string() + "'",
                "HX_ENGINE_CAPTURE='" + wire.string() + "'");
    ASSERT_EQ(status, 0) << output;
    EXPECT_TRUE(output.find("Capture written to " + app.string()) != std::string::npos) << output;
    ASSERT_TRUE(stack.routerServerEnded(10s));

    const std::vector<std::string> fields = {"can.id",  "can.flags.xtd", "frame.len",    "canfd.flags.brs",
                                             "can.len", "data.data",     "_ws.malformed"};
    std::string appText;
    std::string wireText;
    const auto appRows = tsharkFields(app, fields, appText, "");
    const auto wireRows = tsharkFields(wire, fields, wireText, "");
    EXPECT_EQ(appRows, wireRows) << "application:\n" << appText << "wire:\n" << wireText;
    size_t classic = 0;
    size_t fd = 0;
    for (const auto& r : appRows) {
        if (r[2] == "16") {
            EXPECT_EQ(r, (Row{"256", "0", "16", "", "2", "00" + hex2(classic), ""})) << appText;
            ++classic;
        } else {
            EXPECT_EQ(r, (Row{std::to_string(0x18DAF110), "1", "72", "1", "12",
                              "000000" + hex2(fd) + "0000000000000000", ""}))
                << appText;
            ++fd;
        }
    }
    EXPECT_EQ(classic, 10u) << appText;
    EXPECT_EQ(fd, 10u) << appText;
}

TEST(E2E, ACaptureThatCannotBeWrittenIsReportedOnceAndTheEngineRunsOn) {
    struct Case {
        const char* file;
        const char* problem;
    };
    const Case cases[] = {{"/nonexistent-hx-folder/bus.pcap", "cannot open"}, {"/dev/full", "cannot write"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Stack stack(
            {.scenario = std::string("[device]\ntype = usb\nport = USB0\necu = 6/14 engine\ncapture = ") +
                         c.file + "\n"});
        ASSERT_TRUE(stack.isParent());
        const auto [status, output] = runDiag(stack, "uds 22F190");
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find("F190 = \"WZLSMV12345678901\""), std::string::npos) << output;
        ASSERT_TRUE(stack.routerServerEnded(10s));
        const std::string log = readText(stack.folder() / "runtime" / "HX_RouterServer.log");
        size_t reports = 0;
        for (size_t at = 0; (at = log.find("VNI_Relay_Core: capture ", at)) != std::string::npos; ++at)
            ++reports;
        EXPECT_EQ(reports, 1u) << log;
        EXPECT_NE(log.find(std::string("VNI_Relay_Core: capture ") + c.file + ": " + c.problem),
                  std::string::npos)
            << log;
    }
}

} // namespace
} // namespace hx::e2e
