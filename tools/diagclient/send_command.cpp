/*
 * Carries out the send command. runSend parses the options, opens a session, lets every frame
 * through, turns loopback on and hands over to Sender. Sender transmits either by queuing writes
 * on a schedule or by the device's periodic message. It counts loopback echoes marked TX_MSG_TYPE
 * as confirmed sends and all other frames as received, both through one Receiver. After sending,
 * it waits up to kConfirmBound for writes still unconfirmed, then listens for --listen ms, and the
 * exit code turns on whether every write was reported sent.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "commands.h"
#include "interrupt.h"
#include "receiver.h"

namespace hx::diag {

const char* const kSendHelp =
    "hx-diag send [bus options] [--every MS [--periodic]] [--count N] [--seconds N] [--listen MS] [--brs] "
    "FRAME\n"
    "  sends FRAME (ID#DATA in hex: 7E0#02010D; an 8-digit ID is a 29-bit one) once, or every MS ms:\n"
    "  by writes from this program, or with --periodic by the device's periodic message. --count N\n"
    "  stops after N frames, --seconds N after N seconds, Ctrl-C at once. Every frame is printed when the\n"
    "  device reports it sent (Tx), and received frames as they come (Rx), until --listen MS (default\n"
    "  100) after the last one. On CAN FD the frame is an FD frame (up to 64 bytes); --brs switches the\n"
    "  bit rate in its data phase.\n";

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// An unset optional means the option was not given; parse fills in count only when neither count
// nor every was set.
struct SendOptions {
    BusOptions bus;
    std::optional<uint32_t> every;
    bool periodic = false;
    std::optional<uint32_t> count;
    std::optional<uint32_t> seconds;
    uint32_t listen = 100;
    bool brs = false;
    std::optional<CanFrame> frame;
};

// How long to wait for the device to report a written frame sent.
constexpr milliseconds kConfirmBound{2000};
// How soon Ctrl-C is noticed.
constexpr milliseconds kSlice{100};

// Prints the problem with the offending option, followed by both help texts, and returns kUsage
// for the caller to pass on.
int usageError(const char* what, std::string_view option) {
    std::fprintf(stderr, "hx-diag: %s '%.*s'\n%s%s", what, static_cast<int>(option.size()), option.data(),
                 kSendHelp, kBusOptionsHelp);
    return kUsage;
}

// Returns nullopt when the options are usable, otherwise the exit code to return. Bus options are
// offered to takeBusOption before this command's own options.
std::optional<int> parse(Arguments& args, SendOptions& o) {
    std::optional<std::string_view> frameText;
    while (!args.done()) {
        const std::string_view option = args.next();
        const OptionResult bused = takeBusOption(option, args, o.bus);
        if (bused == OptionResult::Bad)
            return kUsage;
        if (bused == OptionResult::Taken)
            continue;
        // These three options share one number parser and differ only in the field written;
        // --listen takes the same branch but writes a plain field.
        std::optional<uint32_t>* number = option == "--every"     ? &o.every
                                          : option == "--count"   ? &o.count
                                          : option == "--seconds" ? &o.seconds
                                                                  : nullptr;
        if (number || option == "--listen") {
            const auto value = args.value();
            const auto parsed = value ? parseUnsigned(*value) : std::nullopt;
            if (!parsed)
                return usageError("a number must follow", option);
            if (number)
                *number = *parsed;
            else
                o.listen = *parsed;
        } else if (option == "--periodic") {
            o.periodic = true;
        } else if (option == "--brs") {
            o.brs = true;
        } else if (!option.starts_with("--") && !frameText) {
            frameText = option;
        } else {
            return usageError("send does not know", option);
        }
    }
    if (!frameText)
        return usageError("send needs a frame, not", "");
    // The data limit is 64 bytes on CAN FD and 8 bytes otherwise.
    o.frame = parseFrame(*frameText, o.bus.fd ? 64 : 8);
    if (!o.frame)
        return usageError("not a frame (ID#DATA, at most 8 data bytes, 64 with --fd):", *frameText);
    if (o.periodic && !o.every)
        return usageError("--periodic needs --every MS, so the interval is known:", "--periodic");
    if (o.every && *o.every == 0)
        return usageError("--every needs at least 1 ms:", "--every");
    if (o.brs && !o.bus.fd)
        return usageError("--brs needs --fd:", "--brs");
    // With neither --count nor --every, exactly one frame is sent. With --every but no --count,
    // sending goes on until --seconds or Ctrl-C.
    if (!o.count && !o.every)
        o.count = 1;
    return std::nullopt;
}

class Sender {
public:
    // The message is built once. DataBuffer points into bytes_, so bytes_ must not be resized
    // while message_ is in use.
    Sender(Session& session, const SendOptions& o)
        : session_(session), api_(session.library().api()), options_(o), bytes_(messageBytes(*o.frame)),
          receiver_(session) {
        message_.ProtocolID = o.bus.fd ? FD_CAN_PS : CAN;
        // An extended FD frame with --brs carries all three flags; a plain 11-bit CAN frame
        // carries none.
        message_.TxFlags = (o.frame->extended ? CAN_29BIT_ID : 0) | (o.bus.fd ? CAN_FD_FORMAT : 0) |
                           (o.brs ? CAN_FD_BRS : 0);
        message_.DataSize = static_cast<uint32_t>(bytes_.size());
        message_.DataBuffer = bytes_.data();
        message_.DataBufferSize = static_cast<uint32_t>(bytes_.size());
    }

    int run() {
        const auto start = Clock::now();
        // --seconds becomes an absolute deadline measured from the start of run.
        until_ =
            options_.seconds ? std::optional(start + std::chrono::seconds(*options_.seconds)) : std::nullopt;
        // A nonzero result from either sending mode returns at once, skipping the confirmation
        // wait and the listening time.
        if (const int result = options_.periodic ? runPeriodic() : runWrites(start))
            return result;
        if (!options_.periodic) {
            // Every written frame is reported sent before the listening time starts.
            const auto bound = Clock::now() + kConfirmBound;
            // Ends when every write is confirmed, after kConfirmBound, or on Ctrl-C. Each wait is
            // at most kSlice, so Ctrl-C is noticed quickly.
            while (confirmed_ < written_ && Clock::now() < bound && !interrupted()) {
                if (!poll(std::min(kSlice, left(bound))))
                    return kCallFailed;
            }
        }
        const auto listenEnd = Clock::now() + milliseconds(options_.listen);
        // The listening time counts both received frames and late confirmations.
        while (Clock::now() < listenEnd && !interrupted()) {
            if (!poll(std::min(kSlice, left(listenEnd))))
                return kCallFailed;
        }
        std::printf("%llu frame(s) sent, %llu received\n", static_cast<unsigned long long>(confirmed_),
                    static_cast<unsigned long long>(received_));
        // Only write mode is checked, because the periodic mode never increments written_.
        if (!options_.periodic && confirmed_ < written_) {
            std::fprintf(stderr, "hx-diag: %llu of %llu frame(s) not reported sent by the device\n",
                         static_cast<unsigned long long>(written_ - confirmed_),
                         static_cast<unsigned long long>(written_));
            return kCallFailed;
        }
        return kDone;
    }

private:
    // Clamps a deadline already passed to a wait of zero.
    static milliseconds left(Clock::time_point until) {
        return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(until - Clock::now()));
    }
    bool expired() const { return until_ && Clock::now() >= *until_; }
    // The count limits confirmed frames here, because the periodic mode has no writes of its own
    // to count.
    bool enough() const { return options_.count && confirmed_ >= *options_.count; }

    // Each delivered message goes to one of two counters, chosen by the TX_MSG_TYPE bit in
    // RxStatus. The call is false only when the read itself failed.
    bool poll(milliseconds wait) {
        return receiver_
            .poll(wait,
                  [this](const PASSTHRU_MSG& m) {
                      if (m.RxStatus & TX_MSG_TYPE)
                          ++confirmed_;
                      else
                          ++received_;
                  })
            .has_value();
    }

    int runWrites(Clock::time_point start) {
        auto next = start;
        // In write mode, --count limits writes, not confirmations.
        while (!interrupted() && !expired() && !(options_.count && written_ >= *options_.count)) {
            if (Clock::now() >= next) {
                uint32_t one = 1;
                if (const uint32_t code = api_.QueueMsgs(session_.channelId(), &message_, &one))
                    return failed(session_.library(), "PassThruQueueMsgs", code);
                ++written_;
                // next advances from the previous slot, not from now, so late writes do not push
                // later ones back. Without --every it adds 0, so "--count 3" alone writes three
                // frames back to back.
                next += milliseconds(options_.every.value_or(0));
                continue;
            }
            // Between writes the channel is polled, so echoes and answers are printed while
            // waiting. The wait is capped by kSlice and by the --seconds deadline.
            auto wait = std::min(kSlice, left(next));
            if (until_)
                wait = std::min(wait, left(*until_));
            if (!poll(wait))
                return kCallFailed;
        }
        return kDone;
    }

    int runPeriodic() {
        uint32_t messageId = 0;
        if (const uint32_t code =
                api_.StartPeriodicMsg(session_.channelId(), &message_, &messageId, *options_.every))
            return failed(session_.library(), "PassThruStartPeriodicMsg", code);
        // The identifier reported by the device is kept so the same periodic message can be
        // stopped below.
        std::printf("Periodic message %u every %u ms\n", messageId, *options_.every);
        while (!interrupted() && !expired() && !enough()) {
            auto wait = kSlice;
            if (until_)
                wait = std::min(wait, left(*until_));
            if (!poll(wait))
                return kCallFailed;
        }
        // Reached after Ctrl-C, expiry or enough confirmations alike, so the device stops
        // repeating the frame in each of those cases.
        if (const uint32_t code = api_.StopPeriodicMsg(session_.channelId(), messageId))
            return failed(session_.library(), "PassThruStopPeriodicMsg", code);
        return kDone;
    }

    Session& session_;
    const PassThruApi& api_;
    const SendOptions& options_;
    std::vector<uint8_t> bytes_;
    PASSTHRU_MSG message_{};
    Receiver receiver_;
    std::optional<Clock::time_point> until_;
    uint64_t written_ = 0;
    uint64_t confirmed_ = 0;
    uint64_t received_ = 0;
};

} // namespace

// The order matters: the device is opened before the channel is connected, and the filter and
// loopback need that channel. A failure at any step returns its code, and the Session destructor
// releases whatever was already open.
int runSend(const PassThruLibrary& library, Arguments& args) {
    SendOptions options;
    if (const auto bad = parse(args, options))
        return *bad;
    Session session(library);
    if (const int result = session.open())
        return result;
    if (const int result = session.connect(options.bus))
        return result;
    // Every frame passes (to show the answers), and loopback reports each frame put on the bus.
    if (const int result = session.passAll())
        return result;
    if (const int result = session.loopback(true))
        return result;
    catchInterrupts();
    Sender sender(session, options);
    const int result = sender.run();
    // The session is closed explicitly so a close failure is reported. A failure from sending
    // takes precedence, so run 1 and close 0 give 1.
    const int closed = session.close();
    return result != kDone ? result : closed;
}

} // namespace hx::diag
