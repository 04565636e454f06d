// The K-line initialisations a byte-bus module runs on its bus: the five-baud address with the
// key-byte exchange, and the fast wake-up with its start-communication request. While one runs,
// what the module hears is the initialisation's, not its client's.
#include <bit>

#include "byte_port.h"

namespace hx::engine {

namespace {
using std::chrono::milliseconds;

// How long the module waits for its own message to go out: five baud takes two seconds, and the
// bus may still be busy with others before it.
constexpr auto kSentBound = std::chrono::seconds(5);
// Windows when the module has no K-line block to take them from.
constexpr milliseconds kDefaultWindow{300};

bool oddParity(uint8_t b) {
    return std::popcount(b) % 2 == 1;
}
} // namespace

bool BytePort::beginInit() {
    platform::MutexLock lock(mutex_);
    if (!initialised_ || init_) {
        return false;
    }
    init_ = std::make_unique<InitExchange>();
    return true;
}

void BytePort::endInit() {
    platform::MutexLock lock(mutex_);
    init_.reset();
}

void BytePort::sendInit(ByteMessage m, std::chrono::nanoseconds idleBefore) {
    ByteTiming t;
    {
        platform::MutexLock lock(mutex_);
        if (!init_) {
            return;
        }
        init_->sentEnd.reset();
        t = timing(false);
        t.idleBefore = idleBefore;
    }
    bus_.transmit(std::move(m), this, t);
}

std::optional<BusClock::time_point> BytePort::awaitSent() {
    platform::MutexLock lock(mutex_);
    lock.waitUntil(initChanged_, BusClock::now() + kSentBound, [&]() HX_REQUIRES(mutex_) {
        return !initialised_ || !init_ || init_->sentEnd.has_value();
    });
    if (!initialised_ || !init_) {
        return std::nullopt;
    }
    return init_->sentEnd;
}

std::optional<ByteMessage> BytePort::awaitInit(milliseconds window) {
    const auto sent = awaitSent();
    if (!sent) {
        return std::nullopt;
    }
    platform::MutexLock lock(mutex_);
    // An answer that starts within the window still needs its own time on the wire.
    const ByteMessage longest{ByteMessage::Kind::Data, wire::Bytes(16), {}};
    const auto deadline = *sent + window + byteWireTime(bus_.kind(), settings_.rate, longest);
    lock.waitUntil(initChanged_, deadline,
                   [&]() HX_REQUIRES(mutex_) { return !initialised_ || !init_ || !init_->heard.empty(); });
    if (!initialised_ || !init_ || init_->heard.empty()) {
        return std::nullopt;
    }
    auto m = std::move(init_->heard.front());
    init_->heard.pop_front();
    return m;
}

std::optional<wire::Bytes> BytePort::fiveBaudInit(wire::ByteView data) {
    if (!family_.fiveBaudInit || data.size() != 1 || !beginInit()) {
        return std::nullopt;
    }
    struct End {
        BytePort& port;
        ~End() { port.endInit(); }
    } end{*this};
    const uint8_t address = data[0];
    milliseconds window = kDefaultWindow;
    milliseconds answerDelay{0};
    milliseconds idle{0};
    uint8_t mode = 0;
    {
        platform::MutexLock lock(mutex_);
        if (settings_.block.size() == kline::kCount) {
            window = milliseconds(settings_.block[kline::W1]);
            // The client sends W4 five less once it is above 29; the module adds them back.
            const uint16_t w4 = settings_.block[kline::W4];
            answerDelay = milliseconds(w4 > 29 ? w4 + 5 : w4);
            idle = milliseconds(std::max(settings_.block[kline::W0], settings_.block[kline::W5]));
        }
        mode = settings_.fiveBaudMode;
    }
    sendInit({ByteMessage::Kind::FiveBaudAddress, {address}, {}}, idle);

    // The ECU's bytes may come in one message or several.
    wire::Bytes pending;
    size_t at = 0;
    const auto next = [&]() -> std::optional<uint8_t> {
        while (at == pending.size()) {
            auto m = awaitInit(window);
            if (!m || m->kind != ByteMessage::Kind::Data) {
                return std::nullopt;
            }
            pending = std::move(m->bytes);
            at = 0;
        }
        return pending[at++];
    };
    const auto sync = next();
    const auto kb1 = sync && *sync == 0x55 ? next() : std::nullopt;
    const auto kb2 = kb1 ? next() : std::nullopt;
    // Key bytes are seven bits with odd parity: anything else is not a key byte.
    if (!kb2 || !oddParity(*kb1) || !oddParity(*kb2)) {
        return std::nullopt;
    }
    // Mode 0: the tester inverts KB2 and the ECU the address; 1: only the tester; 2: only the
    // ECU; 3: neither.
    if (mode == 0 || mode == 1) {
        sendInit({ByteMessage::Kind::Data, {static_cast<uint8_t>(~*kb2)}, {}}, answerDelay);
    }
    if (mode == 0 || mode == 2) {
        const auto inverted = next();
        if (!inverted || *inverted != static_cast<uint8_t>(~address)) {
            return std::nullopt;
        }
    }
    return wire::Bytes{*kb1, *kb2};
}

std::optional<wire::Bytes> BytePort::fastInit(wire::ByteView data) {
    if (!family_.fastInit || !beginInit()) {
        return std::nullopt;
    }
    struct End {
        BytePort& port;
        ~End() { port.endInit(); }
    } end{*this};
    milliseconds window = kDefaultWindow;
    milliseconds idle{0};
    ByteChecksum cs = ByteChecksum::None;
    {
        platform::MutexLock lock(mutex_);
        if (settings_.block.size() == kline::kCount) {
            window = milliseconds(settings_.block[kline::W1]);
            idle = milliseconds(settings_.block[kline::TIdle]);
        }
        cs = checksum();
    }
    sendInit({ByteMessage::Kind::WakeUp, {}, {}}, idle);
    wire::Bytes reply;
    if (data.empty()) {
        // A wake-up alone: its end is the answer.
        const auto sent = awaitSent();
        if (!sent) {
            return std::nullopt;
        }
        wire::putU32(reply, deviceMicros(*sent));
        return reply;
    }
    sendInit({ByteMessage::Kind::Data, withChecksum(cs, data), {}});
    const auto answer = awaitInit(window);
    if (!answer || answer->kind != ByteMessage::Kind::Data) {
        return std::nullopt;
    }
    const auto bytes = withoutChecksum(cs, answer->bytes);
    if (!bytes) {
        return std::nullopt;
    }
    wire::putU32(reply, deviceMicros(answer->time));
    reply.insert(reply.end(), bytes->begin(), bytes->end());
    return reply;
}

} // namespace hx::engine
