#include "obd_channel.h"

#include <array>
#include <cstdio>

#include "uds_client.h"
#include "uds_text.h"

namespace hx::diag {

namespace {
// Configuration parameter of a J1850 PWM channel: the node address its messages come from.
constexpr uint32_t kNodeAddressParameter = 0x04;
// The functional target of OBD-II answers on J1850.
constexpr uint8_t kPwmAnswerTarget = 0x6B;
// The OBD address a tester sends at five baud, and the ISO 14230-4 StartCommunication request.
constexpr uint8_t kFiveBaudAddress = 0x33;
constexpr std::array<uint8_t, 4> kStartCommunication{0xC1, 0x33, kTesterAddress, 0x81};
// A positive StartCommunication answer: 83 <tester> <ECU> C1 <key byte 1> <key byte 2>.
constexpr uint8_t kStartCommunicationAnswer = 0xC1;
constexpr size_t kStartCommunicationKeys = 4;
constexpr size_t kKeyBytes = 2;
} // namespace

ObdBusSetup obdBusSetup(ObdBus bus) {
    switch (bus) {
    case ObdBus::Iso9141:
        return {ISO9141, 10400, {7, 15}};
    case ObdBus::Iso14230:
        return {ISO14230, 10400, {7, 15}};
    case ObdBus::Vpw:
        return {J1850VPW, 10416, {2}};
    case ObdBus::Pwm:
        return {J1850PWM, 41666, {2, 10}};
    case ObdBus::Can:
        break;
    }
    return {};
}

int initFailed(const char* what) {
    std::fprintf(stderr, "hx-diag: %s: the ECU gave no key bytes\n", what);
    return kEcuFailed;
}

ObdChannel::~ObdChannel() {
    if (channelId_ != 0)
        api_.Disconnect(channelId_);
}

int ObdChannel::open() {
    RESOURCE_STRUCT pins{J1962_CONNECTOR, static_cast<uint32_t>(setup_.pins.size()), setup_.pins.data()};
    if (const uint32_t code =
            api_.Connect(session_.deviceId(), setup_.protocol, 0, setup_.rate, pins, &channelId_)) {
        channelId_ = 0;
        return failed(session_.library(), "PassThruConnect", code);
    }
    std::printf("Connected %s on pin%s %u", obdBusName(bus_), setup_.pins.size() > 1 ? "s" : "",
                setup_.pins[0]);
    for (size_t i = 1; i < setup_.pins.size(); ++i)
        std::printf(",%u", setup_.pins[i]);
    std::printf(" at %u bit/s, channel %u\n", setup_.rate, channelId_);
    if (bus_ == ObdBus::Pwm) {
        if (const int result =
                setConfig(kNodeAddressParameter, pwmNode_, "PassThruIoctl(SET_CONFIG NODE_ADDRESS)"))
            return result;
        // A PWM node takes functionally addressed messages only for targets in its lookup table.
        uint8_t target = kPwmAnswerTarget;
        SBYTE_ARRAY table{1, &target};
        if (const uint32_t code = api_.Ioctl(channelId_, ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &table, nullptr))
            return failed(session_.library(), "PassThruIoctl(ADD_TO_FUNCT_MSG_LOOKUP_TABLE)", code);
    }
    if (const int result = initialise())
        return result;
    return filter();
}

int ObdChannel::close() {
    if (channelId_ == 0)
        return kDone;
    const uint32_t code = api_.Disconnect(channelId_);
    channelId_ = 0;
    return code ? failed(session_.library(), "PassThruDisconnect", code) : kDone;
}

int ObdChannel::initialise() {
    if (bus_ == ObdBus::Iso9141)
        return fiveBaudInit();
    if (bus_ == ObdBus::Iso14230)
        return fastInit();
    return kDone; // J1850 needs none
}

int ObdChannel::fiveBaudInit() {
    uint8_t address = kFiveBaudAddress;
    std::array<uint8_t, 8> keys{};
    SBYTE_ARRAY in{1, &address};
    SBYTE_ARRAY out{static_cast<uint32_t>(keys.size()), keys.data()};
    if (const uint32_t code = api_.Ioctl(channelId_, FIVE_BAUD_INIT, &in, &out)) {
        failed(session_.library(), "PassThruIoctl(FIVE_BAUD_INIT)", code);
        return initFailed("five-baud initialisation");
    }
    if (out.NumOfBytes < kKeyBytes)
        return initFailed("five-baud initialisation");
    std::printf("Key bytes:           %s\n", hexText(std::span(keys).first(kKeyBytes)).c_str());
    return kDone;
}

int ObdChannel::fastInit() {
    std::array<uint8_t, 4> request = kStartCommunication;
    std::array<uint8_t, 64> answer{};
    PASSTHRU_MSG in{};
    in.ProtocolID = setup_.protocol;
    in.DataSize = in.DataBufferSize = static_cast<uint32_t>(request.size());
    in.DataBuffer = request.data();
    PASSTHRU_MSG out{};
    out.ProtocolID = setup_.protocol;
    out.DataBuffer = answer.data();
    out.DataBufferSize = static_cast<uint32_t>(answer.size());
    if (const uint32_t code = api_.Ioctl(channelId_, FAST_INIT, &in, &out)) {
        failed(session_.library(), "PassThruIoctl(FAST_INIT)", code);
        return initFailed("fast initialisation");
    }
    const auto reply = std::span(answer).first(std::min<size_t>(out.DataSize, answer.size()));
    const auto parsed = parseObdAnswer(bus_, reply);
    if (!parsed || parsed->data.size() < 1 + kKeyBytes || parsed->data[0] != kStartCommunicationAnswer) {
        std::fprintf(stderr, "hx-diag: fast initialisation: unexpected answer %s\n", hexText(reply).c_str());
        return initFailed("fast initialisation");
    }
    std::printf("Key bytes:           %s\n",
                hexText(std::span(reply).subspan(kStartCommunicationKeys, kKeyBytes)).c_str());
    return kDone;
}

int ObdChannel::setConfig(uint32_t parameter, uint32_t value, const char* call) {
    SCONFIG config{parameter, value};
    SCONFIG_LIST list{1, &config};
    if (const uint32_t code = api_.Ioctl(channelId_, SET_CONFIG, &list, nullptr))
        return failed(session_.library(), call, code);
    return kDone;
}

int ObdChannel::filter() {
    ObdAnswerFilter f = obdAnswerFilter(bus_);
    const auto size = static_cast<uint32_t>(f.mask.size());
    PASSTHRU_MSG mask{setup_.protocol, 0, 0, 0, 0, size, 0, f.mask.data(), size};
    PASSTHRU_MSG pattern{setup_.protocol, 0, 0, 0, 0, size, 0, f.pattern.data(), size};
    uint32_t filterId = 0;
    if (const uint32_t code = api_.StartMsgFilter(channelId_, PASS_FILTER, &mask, &pattern, &filterId))
        return failed(session_.library(), "PassThruStartMsgFilter", code);
    return kDone;
}

bool ObdChannel::send(uint32_t, std::span<const uint8_t> request) {
    std::vector<uint8_t> bytes = frameObdRequest(bus_, pwmNode_, request);
    PASSTHRU_MSG message{};
    message.ProtocolID = setup_.protocol;
    message.DataSize = message.DataBufferSize = static_cast<uint32_t>(bytes.size());
    message.DataBuffer = bytes.data();
    uint32_t count = 1;
    if (const uint32_t code = api_.QueueMsgs(channelId_, &message, &count)) {
        failed(session_.library(), "PassThruQueueMsgs", code);
        return false;
    }
    return true;
}

std::optional<TransportEvent> ObdChannel::next(std::chrono::milliseconds wait) {
    auto timeout = static_cast<uint32_t>(wait.count());
    while (events_.empty()) {
        PASSTHRU_MSG message{};
        message.ProtocolID = setup_.protocol;
        message.DataBuffer = buffer_.data();
        message.DataBufferSize = kBufferBytes;
        uint32_t count = 1;
        const uint32_t code = api_.ReadMsgs(channelId_, &message, &count, timeout);
        if (code == ERR_BUFFER_EMPTY || code == ERR_TIMEOUT || (code == STATUS_NOERROR && count == 0))
            return std::nullopt;
        if (code == ERR_BUFFER_OVERFLOW) {
            std::fputs("hx-diag: receive queue overflowed, older messages were lost\n", stderr);
        } else if (code != STATUS_NOERROR) {
            failed(session_.library(), "PassThruReadMsgs", code);
            return TransportEvent{TransportEvent::Kind::Failed, 0, {}};
        }
        timeout = 0; // a message that is no answer: look at what else is there, without waiting
        if (message.RxStatus & (TX_MSG_TYPE | START_OF_MESSAGE))
            continue;
        const auto bytes = std::span(buffer_).first(std::min(message.DataSize, kBufferBytes));
        if (auto answer = parseObdAnswer(bus_, bytes))
            events_.push_back({TransportEvent::Kind::Message, answer->source, std::move(answer->data)});
    }
    TransportEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

} // namespace hx::diag
