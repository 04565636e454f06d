// An OBD-II VIN read (service 09 PID 02, five answer messages) through the whole stack on a
// wire-time byte bus, initialisation included, against the time the bus itself needs for the same
// exchange: every byte at its bit timing plus the pauses the protocol mandates between them (its
// channel's default parameters for the tester's pauses, the simulated ECU's for its own).
//   iso9141    ISO 9141-2 at 10400 baud: five-baud address 0x33, key bytes, VIN
//   iso14230   ISO 14230-4 at 10400 baud: fast initialisation with StartCommunication, VIN
//   vpw        J1850 VPW: the VIN request and its answers (no initialisation)
// Each round connects the channel, sets its answer filter, and then is timed from the
// initialisation (VPW: the request) until the VIN's last message was read; then disconnects.
// Usage: bench_passthru_obd_vin [iso9141|iso14230|vpw|all] [ROUNDS]   (default all, 3 rounds)
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_can.h"
#include "obd_framing.h"
#include "obd_reader.h"

namespace {

using Clock = std::chrono::steady_clock;
using hx::diag::ObdBus;

// What the bus needs, in milliseconds. K-line: 10 bits a byte at the rate.
constexpr double kKlineBaud = 10400;
constexpr double kFiveBaudAddressMs = 2000; // start bit, 8 data bits, stop bit at 5 baud
// The tester's pauses, as the channel's default parameters set them on the device (each inside
// the range ISO 9141-2 and ISO 14230-4 allow): W4 (KB2 -> inverted KB2), P3 (the bus quiet ->
// a request), P4 (between a request's bytes), and the fast-initialisation wake-up (TWUP).
constexpr double kW4 = 50, kP3 = 55, kP4 = 5, kWakeUpMs = 50;
// The simulated ECU's pauses: it answers as soon as the tester's message has ended (W1, W2, W3,
// its W4 and P2 are all 0 in the scenario used here).
constexpr double kEcuW1 = 0, kEcuW2 = 0, kEcuW3 = 0, kEcuW4 = 0, kEcuP2 = 0;
// ISO 9141-2 and ISO 14230 want the bus idle for W5 / TIdle (300 ms) before an initialisation;
// each round waits that long (outside the timed part) so that the device need not.
constexpr auto kIdleBeforeInit = std::chrono::milliseconds(350);

double klineBytes(size_t n) {
    return static_cast<double>(n) * 10.0 * 1000.0 / kKlineBaud;
}
// A tester message: its bytes with the inter-byte time between them.
double testerMessage(size_t n) {
    return klineBytes(n) + kP4 * static_cast<double>(n > 0 ? n - 1 : 0);
}
// J1850 VPW: SOF 200 us, 96 us a bit on average, EOF 200 us.
double vpwFrame(size_t n) {
    return (200.0 + 96.0 * 8.0 * static_cast<double>(n) + 200.0) / 1000.0;
}

// The device adds one checksum (K-line) or CRC (J1850) byte to every message on the bus.
constexpr size_t kCheckByte = 1;

class BenchObdChannel : public hx::diag::UdsTransport {
public:
    BenchObdChannel(hx::bench::BenchSession& s, ObdBus bus) : s_(s), bus_(bus) {}
    ~BenchObdChannel() override {
        if (channel_ != 0)
            s_.Disconnect(channel_);
    }
    BenchObdChannel(const BenchObdChannel&) = delete;
    BenchObdChannel& operator=(const BenchObdChannel&) = delete;

    bool connect() {
        const bool vpw = bus_ == ObdBus::Vpw;
        std::array<uint32_t, 2> resources =
            vpw ? std::array<uint32_t, 2>{2, 0} : std::array<uint32_t, 2>{7, 15};
        const RESOURCE_STRUCT pins{J1962_CONNECTOR, vpw ? 1u : 2u, resources.data()};
        protocol_ = bus_ == ObdBus::Iso9141 ? ISO9141 : bus_ == ObdBus::Iso14230 ? ISO14230 : J1850VPW;
        if (const uint32_t code =
                s_.Connect(s_.deviceId(), protocol_, 0, vpw ? 10416 : 10400, pins, &channel_))
            return fail("PassThruConnect", code);
        auto f = hx::diag::obdAnswerFilter(bus_);
        const auto size = static_cast<uint32_t>(f.mask.size());
        PASSTHRU_MSG mask{protocol_, 0, 0, 0, 0, size, 0, f.mask.data(), size};
        PASSTHRU_MSG pattern{protocol_, 0, 0, 0, 0, size, 0, f.pattern.data(), size};
        uint32_t filterId = 0;
        if (const uint32_t code = s_.StartMsgFilter(channel_, PASS_FILTER, &mask, &pattern, &filterId))
            return fail("PassThruStartMsgFilter", code);
        return true;
    }

    // The bus's initialisation; adds its bus time to busMs.
    bool initialise() {
        if (bus_ == ObdBus::Iso9141) {
            uint8_t address = 0x33;
            std::array<uint8_t, 8> keys{};
            SBYTE_ARRAY in{1, &address};
            SBYTE_ARRAY out{static_cast<uint32_t>(keys.size()), keys.data()};
            if (const uint32_t code = s_.Ioctl(channel_, FIVE_BAUD_INIT, &in, &out))
                return fail("PassThruIoctl(FIVE_BAUD_INIT)", code);
            if (out.NumOfBytes != 2)
                return fail("FIVE_BAUD_INIT: key bytes", out.NumOfBytes);
            // Address; sync and key bytes; inverted KB2; inverted address; then P3 before the request.
            busMs += kFiveBaudAddressMs + kEcuW1 + klineBytes(1) + kEcuW2 + klineBytes(1) + kEcuW3 +
                     klineBytes(1) + kW4 + klineBytes(1) + kEcuW4 + klineBytes(1) + kP3;
        } else if (bus_ == ObdBus::Iso14230) {
            std::array<uint8_t, 4> request{0xC1, 0x33, 0xF1, 0x81};
            std::array<uint8_t, 64> answer{};
            PASSTHRU_MSG in{protocol_, 0, 0, 0, 0, 4, 0, request.data(), 4};
            PASSTHRU_MSG out{
                protocol_, 0, 0, 0, 0, 0, 0, answer.data(), static_cast<uint32_t>(answer.size())};
            if (const uint32_t code = s_.Ioctl(channel_, FAST_INIT, &in, &out))
                return fail("PassThruIoctl(FAST_INIT)", code);
            if (out.DataSize < 6 || answer[3] != 0xC1)
                return fail("FAST_INIT: answer", out.DataSize);
            busMs += kWakeUpMs + testerMessage(request.size() + kCheckByte) + kEcuP2 +
                     klineBytes(out.DataSize + kCheckByte) + kP3;
        }
        return true;
    }

    bool send(uint32_t, std::span<const uint8_t> request) override {
        auto bytes = hx::diag::frameObdRequest(bus_, hx::diag::kDefaultPwmNode, request);
        PASSTHRU_MSG message{protocol_,
                             0,
                             0,
                             0,
                             0,
                             static_cast<uint32_t>(bytes.size()),
                             0,
                             bytes.data(),
                             static_cast<uint32_t>(bytes.size())};
        uint32_t count = 1;
        if (const uint32_t code = s_.QueueMsgs(channel_, &message, &count))
            return fail("PassThruQueueMsgs", code);
        busMs += bus_ == ObdBus::Vpw ? vpwFrame(bytes.size() + kCheckByte)
                                     : testerMessage(bytes.size() + kCheckByte);
        return true;
    }

    std::optional<hx::diag::TransportEvent> next(std::chrono::milliseconds wait) override {
        PASSTHRU_MSG message{};
        message.ProtocolID = protocol_;
        message.DataBuffer = buffer_.data();
        message.DataBufferSize = static_cast<uint32_t>(buffer_.size());
        uint32_t count = 1;
        const uint32_t code = s_.ReadMsgs(channel_, &message, &count, static_cast<uint32_t>(wait.count()));
        if (code == ERR_BUFFER_EMPTY || code == ERR_TIMEOUT)
            return std::nullopt;
        if (code != STATUS_NOERROR) {
            fail("PassThruReadMsgs", code);
            return hx::diag::TransportEvent{hx::diag::TransportEvent::Kind::Failed, 0, {}};
        }
        if (count == 0)
            return std::nullopt;
        auto answer = hx::diag::parseObdAnswer(bus_, std::span(buffer_).first(message.DataSize));
        if (!answer)
            return std::nullopt; // the reader waits on until its deadline
        busMs += bus_ == ObdBus::Vpw ? vpwFrame(message.DataSize + kCheckByte)
                                     : kEcuP2 + klineBytes(message.DataSize + kCheckByte);
        return hx::diag::TransportEvent{hx::diag::TransportEvent::Kind::Message, answer->source,
                                        std::move(answer->data)};
    }

    double busMs = 0;
    std::string problem;

private:
    bool fail(const char* call, uint32_t code) {
        problem = std::string(call) + " failed with " + std::to_string(code) + ": " + s_.lastError();
        return false;
    }

    hx::bench::BenchSession& s_;
    ObdBus bus_;
    uint32_t protocol_ = 0;
    uint32_t channel_ = 0;
    std::array<uint8_t, 4128> buffer_{};
};

std::string scenario(ObdBus bus) {
    std::string s = "[device]\ntype = usb\nport = USB0\n";
    switch (bus) {
    case ObdBus::Iso9141:
        return s + "line = kline wire\necu = kline obd9141\n";
    case ObdBus::Iso14230:
        return s + "line = kline wire\necu = kline kwp2000\n";
    default:
        return s + "line = vpw wire\necu = vpw obd\n";
    }
}

int run(ObdBus bus, int rounds) {
    hx::bench::BenchSession session(scenario(bus));
    if (!session.problem().empty()) {
        std::fprintf(stderr, "bench_passthru_obd_vin: %s\n", session.problem().c_str());
        return 1;
    }
    std::vector<double> measured;
    double busMs = 0;
    std::string vin;
    for (int round = 0; round < rounds; ++round) {
        BenchObdChannel channel(session, bus);
        if (!channel.connect()) {
            std::fprintf(stderr, "bench_passthru_obd_vin: %s\n", channel.problem.c_str());
            return 1;
        }
        hx::diag::ObdReader reader(channel, 0, hx::diag::vinMessageCount(bus),
                                   hx::diag::ObdTiming{std::chrono::milliseconds(5000),
                                                       std::chrono::milliseconds(1000),
                                                       std::chrono::milliseconds(5000)});
        std::string error;
        std::this_thread::sleep_for(kIdleBeforeInit);
        const auto start = Clock::now();
        const bool initialised = channel.initialise();
        const auto read = initialised ? reader.vin(&error) : std::nullopt;
        const auto end = Clock::now();
        if (!read) {
            std::fprintf(stderr, "bench_passthru_obd_vin: %s: %s\n", hx::diag::obdBusName(bus),
                         initialised ? error.c_str() : channel.problem.c_str());
            return 1;
        }
        vin = *read;
        measured.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        busMs = channel.busMs;
    }
    const double median = hx::bench::quantile(measured, 0.5);
    std::printf(
        "  %-12s measured median %8.1f ms  max %8.1f ms   bus needs %8.1f ms   ratio %.3f   (%d rounds, "
        "VIN %s)\n",
        hx::diag::obdBusName(bus), median, hx::bench::quantile(measured, 1.0), busMs, median / busMs, rounds,
        vin.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view which = argc > 1 ? argv[1] : "all";
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    std::vector<ObdBus> buses;
    if (which == "iso9141" || which == "all")
        buses.push_back(ObdBus::Iso9141);
    if (which == "iso14230" || which == "all")
        buses.push_back(ObdBus::Iso14230);
    if (which == "vpw" || which == "all")
        buses.push_back(ObdBus::Vpw);
    if (buses.empty() || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_passthru_obd_vin [iso9141|iso14230|vpw|all] [ROUNDS]\n");
        return 2;
    }
    std::printf("OBD-II VIN read on a wire-time bus, initialisation included\n");
    for (const ObdBus bus : buses) {
        if (const int result = run(bus, rounds))
            return result;
    }
    return 0;
}
