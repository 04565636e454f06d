#include "bus_family.h"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

namespace hx::e2e {

namespace {
constexpr uint32_t kLargest = 4128;

const std::vector<uint32_t> kUartRates = {4800,  7812,  8192,  9600,   9615,  9800,  10000, 10400,
                                          10416, 10870, 11905, 12500,  13158, 13889, 14706, 15625,
                                          19200, 38400, 62500, 125000, 57600, 115200};
} // namespace

std::string describe(const std::vector<ByteFrame>& frames) {
    std::string text;
    for (const ByteFrame& f : frames) {
        text += "[rx " + std::to_string(f.rxStatus) + ": " + hex(f.data) + "] ";
    }
    return text;
}

ByteChannel::~ByteChannel() {
    if (channel_ != 0) {
        pt_.Disconnect(channel_);
    }
}

uint32_t ByteChannel::connect(uint32_t protocol, const PinSet& pins, uint32_t rate, uint32_t flags) {
    std::vector<uint32_t> list = pins.pins;
    const RESOURCE_STRUCT resources{pins.connector, static_cast<uint32_t>(list.size()), list.data()};
    uint32_t id = 0;
    const uint32_t code = pt_.Connect(device_, protocol, flags | pins.flags, rate, resources, &id);
    if (code == STATUS_NOERROR) {
        channel_ = id;
        protocol_ = protocol;
    }
    return code;
}

uint32_t ByteChannel::disconnect() {
    const uint32_t code = pt_.Disconnect(channel_);
    channel_ = 0;
    return code;
}

uint32_t ByteChannel::send(Message message) {
    uint32_t count = 1;
    return pt_.QueueMsgs(channel_, message.get(), &count);
}

uint32_t ByteChannel::passAll() {
    Message mask = Message::raw({0x00}, 0, protocol_);
    Message pattern = Message::raw({0x00}, 0, protocol_);
    uint32_t id = 0;
    return pt_.StartMsgFilter(channel_, PASS_FILTER, mask.get(), pattern.get(), &id);
}

uint32_t ByteChannel::set(uint32_t parameter, uint32_t value) {
    return setConfigPair(pt_, channel_, parameter, value);
}

uint32_t ByteChannel::get(uint32_t parameter, uint32_t& value) {
    return getConfigPair(pt_, channel_, parameter, value);
}

std::vector<ByteFrame> ByteChannel::read(size_t count, std::chrono::milliseconds bound) {
    std::vector<ByteFrame> out;
    const auto until = std::chrono::steady_clock::now() + bound;
    while (out.size() < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        Bytes buffer(kLargest);
        PASSTHRU_MSG msg{};
        msg.ProtocolID = protocol_;
        msg.DataBuffer = buffer.data();
        msg.DataBufferSize = kLargest;
        uint32_t got = 1;
        const uint32_t code = pt_.ReadMsgs(channel_, &msg, &got, static_cast<uint32_t>(left.count()));
        if (got == 1) {
            buffer.resize(std::min(msg.DataSize, kLargest));
            out.push_back({msg.ProtocolID, msg.RxStatus, buffer});
        }
        if (code != STATUS_NOERROR && code != ERR_BUFFER_EMPTY && code != ERR_TIMEOUT) {
            ADD_FAILURE() << "read returned " << code;
            break;
        }
    }
    return out;
}

bool waitForModuleRequests(const hx::test::EngineJournal& journal, size_t from, size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The journal is a file the router server appends to: look again until the lines came.
    while (moduleRequests(journal, from).size() < count) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

const std::vector<FamilyRow>& familyRows() {
    static const std::vector<FamilyRow> rows = {
        {"J1850 VPW",
         J1850VPW,
         {{1, {2}}},
         {10400, 10416, 41600, 41666},
         {1, {10}},
         10417,
         {0x68, 0x6A, 0xF1, 0x01, 0x00},
         4128,
         true},
        {"J1850 PWM",
         J1850PWM,
         {{1, {2, 10}}},
         {41600, 41666, 83300, 83333},
         {1, {10, 2}},
         41667,
         {0x61, 0x6A, 0xF0, 0x01, 0x00},
         10,
         true},
        {"ISO 9141",
         ISO9141,
         {{1, {7, 15}}, {1, {7}, ISO9141_K_LINE_ONLY}},
         kUartRates,
         {1, {7, 15}, ISO9141_K_LINE_ONLY},
         10401,
         {0x68, 0x6A, 0xF1, 0x01, 0x00},
         4128,
         true},
        {"ISO 14230",
         ISO14230,
         {{1, {7, 15}}, {1, {7}, ISO9141_K_LINE_ONLY}},
         kUartRates,
         {1, {7}},
         10401,
         {0xC2, 0x33, 0xF1, 0x01, 0x00},
         259,
         true},
        {"SCI",
         SCI_A_ENGINE,
         {{1, {7, 6}}, {1, {7, 12}}, {1, {14, 7}}, {1, {15, 9}}},
         {7812, 7813, 62500, 125000},
         {1, {6, 7}},
         9600,
         {0x10, 0x20},
         4128,
         true},
        {"GM UART",
         GM_UART_PS,
         {{1, {9}}, {1, {1}}},
         {4096, 8192, 9600},
         {1, {14}},
         10400,
         {0xF0, 0x56, 0x01},
         258,
         true},
        {"UART echo byte",
         UART_ECHO_BYTE_PS,
         {{1, {7}}},
         {9600, 10400},
         {1, {15}},
         19200,
         {0x01, 0x02, 0x03, 0x04},
         256,
         false},
        {"DIAG-H",
         HONDA_DIAGH_PS,
         {{1, {1}}, {1, {14}}},
         {9600, 10400},
         {1, {9}},
         4800,
         {0x01, 0x02, 0x03},
         255,
         true},
        {"J1708",
         J1708_PS,
         {{HX_CONNECTOR_10003, {6, 7}}, {HX_CONNECTOR_10004, {1, 2}}},
         {9600},
         {1, {6, 7}},
         19200,
         {0x80, 0x01},
         4095,
         true},
    };
    return rows;
}

} // namespace hx::e2e
