// hx-diag, the main job's client, against the whole stack.
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stack.h"

namespace hx::e2e {
namespace {

TEST(E2E, DiagnosticClientPrintsTheDeviceFacts) {
    Stack stack({.scenario = "[device]\ntype = usb\nport = USB0\nserial = 000777\nhw_version = HW 3\n"
                             "bl_version = BL 4\nfw_version = FW 5\n"});
    ASSERT_TRUE(stack.isParent());
    const auto [status, output] = runDiag(stack, "info");
    EXPECT_EQ(status, 0) << output;
    for (const char* line :
         {"Opening KTA-Zelmo-USB-000777", "Device ID:           101", "Firmware version:    FW 5",
          "DLL version:         3.10", "API version:         05.00", "Hardware version:    HW 3",
          "Boot-loader version: BL 4", "Serial number:       777", "Device closed"})
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
}

TEST(E2E, DiagnosticClientReportsTheLibrarysErrorText) {
    Stack stack({.registered = false});
    ASSERT_TRUE(stack.isParent());
    const auto [status, output] = runDiag(stack);
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(
        output.find("PassThruOpen failed with 0x07: Main : Registry not available or incorrect entries"),
        std::string::npos)
        << output;
}

// The lines of the output that show frames ("<seconds>.<micros>  Rx|Tx  <id> ..."), without the time.
std::vector<std::string> frameLines(const std::string& output) {
    std::vector<std::string> out;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        const auto tx = line.find("  Tx  ");
        const auto rx = line.find("  Rx  ");
        const auto at = tx != std::string::npos ? tx : rx;
        if (at != std::string::npos && line.find('.') < at)
            out.push_back(line.substr(at + 2));
    }
    return out;
}

TEST(E2E, DiagnosticClientSendsAFrameAndShowsTheEcuAnswer) {
    Stack stack;
    ASSERT_TRUE(stack.isParent());
    const auto [status, output] = runDiag(stack, "send 7E0#02010D");
    EXPECT_EQ(status, 0) << output;
    // The engine ECU's OBD-II answer (speed 0), padded with its 0xAA.
    EXPECT_EQ(frameLines(output), (std::vector<std::string>{"Tx  7E0       [3]  02 01 0D",
                                                            "Rx  7E8       [8]  03 41 0D 00 AA AA AA AA"}))
        << output;
    EXPECT_NE(output.find("1 frame(s) sent, 1 received"), std::string::npos) << output;
    EXPECT_NE(output.find("Device closed"), std::string::npos) << output;
}

TEST(E2E, DiagnosticClientSendsEveryNMillisecondsByLoopAndByPeriodicMessage) {
    Stack stack;
    ASSERT_TRUE(stack.isParent());
    for (const char* mode : {"", "--periodic "}) {
        SCOPED_TRACE(mode);
        const auto [status, output] =
            runDiag(stack, std::string("send --every 20 --count 3 ") + mode + "--listen 0 18DAF110#3E00");
        EXPECT_EQ(status, 0) << output;
        const auto lines = frameLines(output);
        ASSERT_GE(lines.size(), 3u) << output;
        for (const auto& line : lines)
            EXPECT_EQ(line, "Tx  18DAF110  [2]  3E 00") << output;
    }
}

TEST(E2E, DiagnosticClientSendsCanFdFrames) {
    Stack stack;
    ASSERT_TRUE(stack.isParent());
    const auto [status, output] = runDiag(stack, "send --fd --brs 123#00112233445566778899AABB");
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(frameLines(output),
              (std::vector<std::string>{"Tx  123      FD BRS  [12]  00 11 22 33 44 55 66 77 88 99 AA BB"}))
        << output;
}

TEST(E2E, DiagnosticClientMonitorsTheFramesItsFilterPasses) {
    // Two traffic sources on the ECU's bus, started by the monitor's filter.
    Stack stack({.scenario = "[device]\ntype = usb\nport = USB0\n"
                             "traffic = 6/14 id 0x100 len 2 rate 200 count 20 start filter\n"
                             "traffic = 6/14 id 0x200 len 3 rate 200 count 20 start filter\n"});
    ASSERT_TRUE(stack.isParent());
    const auto [status, output] = runDiag(stack, "monitor --pass 200:7FF --count 5 --seconds 20");
    EXPECT_EQ(status, 0) << output;
    const auto lines = frameLines(output);
    ASSERT_GE(lines.size(), 5u) << output;
    for (const auto& line : lines)
        EXPECT_EQ(line.rfind("Rx  200       [3] ", 0), 0u) << output;
}

TEST(E2E, DiagnosticClientRefusesBadArguments) {
    Stack stack;
    ASSERT_TRUE(stack.isParent());
    for (const char* arguments : {"send", "send 800#01", "send 7E0#010203040506070809", "send 7E0#0",
                                  "send --periodic 7E0#01", "send --brs 7E0#01", "monitor --pass 7E8",
                                  "monitor --seconds x", "monitor --pins 6", "frobnicate"}) {
        const auto [status, output] = runDiag(stack, arguments);
        EXPECT_EQ(status, 2) << arguments << "\n" << output;
        EXPECT_EQ(output.find("Opening"), std::string::npos) << arguments << ": nothing opened\n" << output;
    }
}

TEST(E2E, DiagnosticClientReportsARefusedConnect) {
    Stack stack;
    ASSERT_TRUE(stack.isParent());
    const auto [status, output] = runDiag(stack, "monitor --pins 14,6 --seconds 1");
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("PassThruConnect failed with 0x13"), std::string::npos) << output;
    EXPECT_NE(output.find("Device ID"), std::string::npos) << output;
}

bool contains(const std::string& output, const std::string& text) {
    return output.find(text) != std::string::npos;
}

TEST(E2E, DiagnosticSessionPrintsTheVehiclesVinNumbersAndDtcs) {
    // A code whose status has no bit set is stored but not reported under mask FF.
    Stack stack({.scenario =
                     "[device]\ntype = usb\nport = USB0\necu = 6/14 engine\nvin = WZLTEST0123456789\n"
                     "dtc = P0301 0x2F\ndtc = C0123-1A 0x08\ndtc = U0100 0x00\ndid = F18C \"SN-42\"\n"});
    ASSERT_TRUE(stack.isParent());
    const auto [status, output] = runDiag(stack);
    EXPECT_EQ(status, 0) << output;
    for (const char* line :
         {"ISO 15765 channel: request 7E0, response 7E8, padded frames\n",
          "VIN:                 WZLTEST0123456789\n", "Part number:         ZL-4711-0815\n",
          "Serial number:       SN-42\n", "Stored DTCs:         2\n",
          "  P0301  status 0x2F (test failed, failed this cycle, pending, confirmed, failed "
          "since clear)\n",
          "  C0123-1A status 0x08 (confirmed)\n", "Device closed\n"})
        EXPECT_TRUE(contains(output, line)) << line << "\n" << output;
    EXPECT_FALSE(contains(output, "U0100")) << output;
}

TEST(E2E, DiagnosticSessionEndsWithAnErrorWhenTheEcuFallsSilent) {
    // An ECU that never answers, and one whose segmented answer stops after one consecutive frame
    // (the VIN takes a first and two consecutive frames).
    struct Case {
        const char* ecu;
        const char* arguments;
        const char* message;
    };
    const Case cases[] = {
        {"ecu = 6/14 engine silent", "", "reading data identifier F190: no answer within 1000 ms"},
        {"ecu = 6/14 engine stall_after 1", "uds --p2-star 1500 22F190", "uds: no answer within"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ecu);
        Stack stack({.scenario = std::string("[device]\ntype = usb\nport = USB0\n") + c.ecu + "\n"});
        ASSERT_TRUE(stack.isParent());
        const auto [status, output] = runDiag(stack, c.arguments);
        EXPECT_EQ(status, 4) << output;
        EXPECT_TRUE(contains(output, c.message)) << output;
        EXPECT_TRUE(contains(output, "Device closed")) << output;
        EXPECT_FALSE(contains(output, "VIN:")) << output;
    }
}

TEST(E2E, UdsCommandPrintsEachAnswerWithItsDecoding) {
    struct Case {
        const char* scenario; // the ECU lines
        const char* arguments;
        int status;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"ecu = 6/14 engine",
         "uds 22F190",
         0,
         {"Request  7E0: 22 F1 90\n",
          "Answer   7E8: 62 F1 90 57 5A 4C 53 4D 56 31 32 33 34 35 36 37 38 39 30 31\n",
          "         positive response to ReadDataByIdentifier: F190 = \"WZLSMV12345678901\"\n"}},
        {"ecu = 6/14 engine",
         "uds 22F1FF",
         4,
         {"Answer   7E8: 7F 22 31\n",
          "negative response to ReadDataByIdentifier: requestOutOfRange (0x31)\n"}},
        {"ecu = 6/14 engine", "uds 3E80", 0, {"No answer (positive response suppressed)\n"}},
        // 29-bit identifiers with extended addressing; the VIN's answer is segmented.
        {"ecu = 6/14 body ext request 0x18DA40F1 response 0x18DAF140 address 0x40",
         "uds --ext-address 40 --request 18DA40F1 --response 18DAF140 22F190",
         0,
         {"Request  18DA40F1: 22 F1 90\n",
          "Answer   18DAF140: 62 F1 90 57 5A 4C 53 4D 56 31 32 33 34 35 36 37 38 39 30 31\n"}},
        // The answer comes after P2, announced by response pending.
        {"ecu = 6/14 engine\nresponse_delay_ms = 600",
         "uds --p2 250 3E00",
         0,
         {"(1 response-pending answer(s))\n", "Answer   7E8: 7E 00\n"}},
        {"ecu = 6/14 engine\ndtc = P0301 0x2F\necu = 6/14 transmission request 0x7E1 response "
         "0x7E9\ndtc = P0700 0x2F",
         "uds --functional 03",
         0,
         {"Request  7DF: 03\n", "Answer   7E8: 43 01 03 01\n",
          "         positive response to OBD show stored DTCs: 1 DTC(s) P0301\n",
          "Answer   7E9: 43 01 07 00\n",
          "         positive response to OBD show stored DTCs: 1 DTC(s) P0700\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        Stack stack({.scenario = std::string("[device]\ntype = usb\nport = USB0\n") + c.scenario + "\n"});
        ASSERT_TRUE(stack.isParent());
        const auto [status, output] = runDiag(stack, c.arguments);
        EXPECT_EQ(status, c.status) << output;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(contains(output, line)) << line << output;
    }
}

// The transport messages the library wrote to the device for 0x7E0 whose payload starts with
// `service`: the write options and the payload, in order (a write is [0][options][1][identifier 4]
// [payload]).
struct Written {
    uint8_t options = 0;
    std::vector<uint8_t> payload;
};
std::vector<Written> requestsTo7E0(const Stack& stack, uint8_t service) {
    std::vector<Written> out;
    for (const auto& e : stack.journal().select(hx::test::JournalMatch::rx(5))) {
        const auto data = e.data();
        if (e.destination() == 254 || !data || data->size() < 8 || (*data)[0] != 0 || (*data)[2] != 1 ||
            (*data)[3] != 0 || (*data)[4] != 0 || (*data)[5] != 0x07 || (*data)[6] != 0xE0 ||
            (*data)[7] != service)
            continue;
        out.push_back({(*data)[1], std::vector<uint8_t>(data->begin() + 7, data->end())});
    }
    return out;
}

TEST(E2E, FlashDownloadsAnImageInTheLargestBlocksTheEcuAllows) {
    // Classic frames carry 4095-byte requests, CAN FD frames (with bit-rate switch) 4124-byte ones.
    struct Case {
        const char* options;
        size_t request;
        uint8_t writeOptions; // padding, and on CAN FD: bit-rate switch and FD frames
    };
    const Case cases[] = {{"", 4095, 0x04}, {"--fd ", 4124, 0x1C}};
    std::vector<uint8_t> image(100 * 1024);
    std::mt19937 random(11);
    for (auto& b : image)
        b = static_cast<uint8_t>(random());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        Stack stack;
        ASSERT_TRUE(stack.isParent());
        const auto file = stack.folder() / "image.bin";
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        const auto [status, output] =
            runDiag(stack, std::string("flash ") + c.options + "'" + file.string() + "'");
        EXPECT_EQ(status, 0) << output;
        EXPECT_TRUE(
            contains(output, "Download: 102400 bytes in blocks of " + std::to_string(c.request - 2) + "\n"))
            << output;
        EXPECT_TRUE(contains(output, "Flashed 102400 bytes")) << output;
        EXPECT_TRUE(contains(output, "KiB/s")) << output;
        EXPECT_TRUE(contains(output, "flash: 100 % (102400 of 102400 bytes)")) << output;

        // What went to the ECU: full blocks with counters from 1, which together are the image.
        const auto blocks = requestsTo7E0(stack, 0x36);
        ASSERT_EQ(blocks.size(), (image.size() + c.request - 3) / (c.request - 2)) << output;
        std::vector<uint8_t> sent;
        for (size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i].options, c.writeOptions);
            EXPECT_EQ(blocks[i].payload[1], static_cast<uint8_t>(i + 1));
            if (i + 1 < blocks.size()) {
                EXPECT_EQ(blocks[i].payload.size(), c.request);
            }
            sent.insert(sent.end(), blocks[i].payload.begin() + 2, blocks[i].payload.end());
        }
        EXPECT_TRUE(sent == image);
        EXPECT_EQ(requestsTo7E0(stack, 0x37).size(), 1u);
        EXPECT_EQ(requestsTo7E0(stack, 0x11).size(), 1u);
    }
}

TEST(E2E, FlashNamesTheStepAndTheNegativeResponse) {
    Stack stack(
        {.scenario = "[device]\ntype = usb\nport = USB0\necu = 6/14 engine\nsecurity_mask = 0x01020304\n"});
    ASSERT_TRUE(stack.isParent());
    const auto file = stack.folder() / "image.bin";
    std::ofstream(file, std::ios::binary) << "0123456789";
    {
        // The default mask is not this ECU's.
        const auto [status, output] = runDiag(stack, "flash '" + file.string() + "'");
        EXPECT_EQ(status, 4) << output;
        EXPECT_TRUE(
            contains(output, "hx-diag: security access, key (27 02): negative response 0x35 invalidKey"))
            << output;
        EXPECT_TRUE(requestsTo7E0(stack, 0x34).empty()) << "no download after a refused key";
    }
    const auto [status, output] = runDiag(stack, "flash --security-mask 01020304 '" + file.string() + "'");
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(requestsTo7E0(stack, 0x36).size(), 1u);
}

} // namespace
} // namespace hx::e2e
