#include "hx/engine/scenario.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <tuple>

#include "hx/platform/profile.h"
#include "hx/platform/system.h"
#include "hx/wire/frame.h"

#include "byte_ecu_line.h"
#include "j1939_scenario.h"
#include "scenario_words.h"

namespace hx::engine {

namespace {

constexpr uint32_t kMaxMillis = 600000;
constexpr size_t kMaxTextLength = 1000;
constexpr size_t kMaxFileSize = 1 << 20;
constexpr uint32_t kMaxShortBy = 4154;

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// "\n", "\t" and "\\" in texts, so a multi-line error log fits one line.
std::string unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            const char c = s[i + 1];
            if (c == 'n' || c == 't' || c == '\\') {
                out.push_back(c == 'n' ? '\n' : c == 't' ? '\t' : '\\');
                ++i;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

std::optional<FaultAction> actionNamed(std::string_view w) {
    static constexpr std::pair<std::string_view, FaultAction> kNames[] = {
        {"withhold", FaultAction::Withhold},
        {"delay", FaultAction::Delay},
        {"error", FaultAction::Error},
        {"bad_checksum", FaultAction::BadChecksum},
        {"wrong_client", FaultAction::WrongClient},
        {"truncate", FaultAction::Truncate},
        {"close", FaultAction::Close},
        {"disconnect", FaultAction::Disconnect},
        {"short", FaultAction::Short},
        {"garble", FaultAction::Garble},
        {"wrong_sequence", FaultAction::WrongSequence},
        {"wrong_code", FaultAction::WrongCode},
        {"wrong_control", FaultAction::WrongControl},
    };
    for (const auto& [name, action] : kNames) {
        if (w == name) {
            return action;
        }
    }
    return std::nullopt;
}

// <action> [<ms>] <trigger> [times <n>]
//   trigger: cmd <code> | ctl <code> | after <ms> | router discovery|open|close
std::optional<FaultRule> parseFault(std::string_view text, std::string& error) {
    const auto w = words(text);
    size_t i = 0;
    FaultRule rule;
    const auto action = i < w.size() ? actionNamed(w[i++]) : std::nullopt;
    if (!action) {
        error = "unknown fault action";
        return std::nullopt;
    }
    rule.action = *action;
    if (rule.action == FaultAction::Delay) {
        const auto ms = i < w.size() ? number(w[i++], kMaxMillis) : std::nullopt;
        if (!ms) {
            error = "delay needs milliseconds (0.." + std::to_string(kMaxMillis) + ")";
            return std::nullopt;
        }
        rule.delayMs = *ms;
    } else if (rule.action == FaultAction::Short && i < w.size()) {
        // An optional byte count before the trigger word.
        if (const auto n = number(w[i], kMaxShortBy)) {
            if (*n == 0) {
                error = "short needs 1.." + std::to_string(kMaxShortBy) + " bytes";
                return std::nullopt;
            }
            rule.shortBy = *n;
            ++i;
        }
    }
    if (i + 1 >= w.size()) {
        error = "fault needs a trigger: cmd <code>, ctl <code>, after <ms> or router <stage>";
        return std::nullopt;
    }
    const auto trigger = w[i++];
    const auto arg = w[i++];
    if (trigger == "cmd" || trigger == "ctl") {
        const auto code = number(arg, 255);
        if (!code) {
            error = "code must be 0..255";
            return std::nullopt;
        }
        rule.trigger = trigger == "cmd" ? FaultTrigger::Command : FaultTrigger::Control;
        rule.code = static_cast<uint8_t>(*code);
    } else if (trigger == "after") {
        const auto ms = number(arg, kMaxMillis);
        if (!ms || (rule.action != FaultAction::Disconnect && rule.action != FaultAction::Close)) {
            error = "after <ms> goes with disconnect or close";
            return std::nullopt;
        }
        rule.trigger = FaultTrigger::After;
        rule.afterMs = *ms;
    } else if (trigger == "router") {
        rule.trigger = FaultTrigger::Router;
        if (arg == "discovery") {
            rule.stage = RouterStage::Discovery;
        } else if (arg == "open") {
            rule.stage = RouterStage::Open;
        } else if (arg == "close") {
            rule.stage = RouterStage::Close;
        } else {
            error = "router stage must be discovery, open or close";
            return std::nullopt;
        }
        const auto a = rule.action;
        if (a == FaultAction::WrongClient || a == FaultAction::Disconnect || a == FaultAction::Short ||
            a == FaultAction::WrongSequence || a == FaultAction::WrongControl) {
            error = "wrong_client, disconnect, short, wrong_sequence and wrong_control have no meaning on "
                    "the router link";
            return std::nullopt;
        }
    } else {
        error = "unknown fault trigger";
        return std::nullopt;
    }
    if (i < w.size()) {
        const auto n = (w[i] == "times" && i + 2 == w.size()) ? number(w[i + 1], 1000000) : std::nullopt;
        if (!n || *n == 0) {
            error = "only \"times <n>\" (n >= 1) may follow the trigger";
            return std::nullopt;
        }
        rule.times = *n;
    }
    return rule;
}

std::optional<uint8_t> hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<uint8_t>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<uint8_t>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<uint8_t>(c - 'A' + 10);
    }
    return std::nullopt;
}

// <ms> <code> <sequence> <source> [<hex bytes>...]
std::optional<ScriptedMessage> parseSend(std::string_view text, std::string& error) {
    const auto w = words(text);
    const auto ms = w.size() >= 4 ? number(w[0], kMaxMillis) : std::nullopt;
    const auto code = w.size() >= 4 ? number(w[1], 255) : std::nullopt;
    const auto sequence = w.size() >= 4 ? number(w[2], 255) : std::nullopt;
    const auto source = w.size() >= 4 ? number(w[3], 255) : std::nullopt;
    if (!ms || !code || !sequence || !source) {
        error = "expected <ms> <code> <sequence> <source> [<hex bytes>]";
        return std::nullopt;
    }
    ScriptedMessage m{
        *ms, static_cast<uint8_t>(*code), static_cast<uint8_t>(*sequence), static_cast<uint8_t>(*source), {}};
    std::string hex;
    for (size_t i = 4; i < w.size(); ++i) {
        hex += w[i];
    }
    if (hex.size() % 2 != 0 || hex.size() / 2 > wire::kMaxVniData) {
        error = "data must be whole hexadecimal bytes, at most " + std::to_string(wire::kMaxVniData);
        return std::nullopt;
    }
    for (size_t i = 0; i < hex.size(); i += 2) {
        const auto hi = hexDigit(hex[i]);
        const auto lo = hexDigit(hex[i + 1]);
        if (!hi || !lo) {
            error = "data must be hexadecimal";
            return std::nullopt;
        }
        m.data.push_back(static_cast<uint8_t>(*hi << 4 | *lo));
    }
    return m;
}

// The CAN pin pairs of the connector, where buses, ECUs and traffic may be placed.
std::optional<std::pair<uint8_t, uint8_t>> pinPair(std::string_view w, std::string& error) {
    static constexpr std::pair<uint8_t, uint8_t> kPairs[] = {{6, 14}, {3, 11}, {12, 13}, {2, 10}, {1, 9}};
    const auto slash = w.find('/');
    const auto a = slash == std::string_view::npos ? std::nullopt : number(w.substr(0, slash), 16);
    const auto b = slash == std::string_view::npos ? std::nullopt : number(w.substr(slash + 1), 16);
    if (a && b) {
        for (const auto& [x, y] : kPairs) {
            if ((*a == x && *b == y) || (*a == y && *b == x)) {
                return std::pair{x, y};
            }
        }
    }
    error = "pins must be a CAN pin pair: 6/14, 3/11, 12/13, 2/10 or 1/9";
    return std::nullopt;
}

// <kind>[@<pin>] [immediate|wire]
std::optional<ByteLineSetup> parseLine(std::string_view text, std::string& error) {
    const auto w = words(text);
    const auto kind = w.empty() ? std::nullopt : parseByteBusWord(w[0]);
    if (!kind || w.size() > 2 || (w.size() == 2 && w[1] != "immediate" && w[1] != "wire")) {
        error = "expected <kline|vpw|pwm|sci|gmuart|diagh|j1708>[@<pin>] [immediate|wire]";
        return std::nullopt;
    }
    ByteLineSetup line;
    std::tie(line.kind, line.pin) = *kind;
    line.timing = w.size() == 2 && w[1] == "wire" ? BusTimingMode::WireTime : BusTimingMode::Immediate;
    return line;
}

// <pins> <bit rate> [immediate|wire] [data <rate>]
std::optional<BusSetup> parseBus(std::string_view text, std::string& error) {
    const auto w = words(text);
    BusSetup b;
    const auto pins = w.size() >= 2 ? pinPair(w[0], error) : std::nullopt;
    const auto rate = w.size() >= 2 ? number(w[1], 1000000) : std::nullopt;
    if (!pins || !rate || *rate == 0) {
        error = "expected <pins> <bit rate 1..1000000> [immediate|wire] [data <rate>]";
        return std::nullopt;
    }
    std::tie(b.pinA, b.pinB) = *pins;
    b.bitRate = *rate;
    for (size_t i = 2; i < w.size(); ++i) {
        if (w[i] == "immediate") {
            b.timing = BusTimingMode::Immediate;
        } else if (w[i] == "wire") {
            b.timing = BusTimingMode::WireTime;
        } else if (w[i] == "data" && i + 1 < w.size()) {
            const auto d = number(w[++i], 10000000);
            if (!d || *d == 0) {
                error = "data rate must be 1..10000000";
                return std::nullopt;
            }
            b.dataRate = *d;
        } else {
            error = "unknown bus word " + std::string(w[i]);
            return std::nullopt;
        }
    }
    return b;
}

// <pins> echo | <pins> <name> [request <id>] [response <id>] [functional <id>] [ext] [address <byte>]
//                            [silent] [stall_after <n>]
std::optional<EcuSetup> parseEcu(std::string_view text, std::string& error) {
    const auto w = words(text);
    if (w.size() < 2) {
        error = "expected <pins> echo, or <pins> <name> [options]";
        return std::nullopt;
    }
    EcuSetup e;
    if (w[0] == "sw1") {
        // The single-wire bus on pin 1; its nodes sleep until the high-voltage wake-up.
        e.bus = CanBusKind::SingleWire;
        e.pinA = 1;
        e.pinB = 0;
        e.needsWakeUp = true;
    } else if (w[0].starts_with("ft")) {
        const auto pins = pinPair(w[0].substr(2), error);
        if (!pins || !((pins->first == 1 && pins->second == 9) || (pins->first == 3 && pins->second == 11))) {
            error = "a fault-tolerant bus is ft1/9 or ft3/11";
            return std::nullopt;
        }
        e.bus = CanBusKind::FaultTolerant;
        std::tie(e.pinA, e.pinB) = *pins;
    } else {
        const auto pins = pinPair(w[0], error);
        if (!pins) {
            return std::nullopt;
        }
        std::tie(e.pinA, e.pinB) = *pins;
    }
    const auto name = w[1];
    const bool nameOk = name.size() <= 16 && std::all_of(name.begin(), name.end(), [](char c) {
                            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
                        });
    if (!nameOk || (name[0] >= '0' && name[0] <= '9')) {
        error = "an ECU name is a word of lower-case letters, digits and _ (at most 16)";
        return std::nullopt;
    }
    e.name = std::string(name);
    e.kind = name == "echo" ? EcuKind::Echo : EcuKind::Diagnostic;
    bool extendedIds = false;
    for (size_t i = 2; i < w.size(); ++i) {
        const auto key = w[i];
        if (key == "ext") {
            extendedIds = true;
            continue;
        }
        if (key == "silent") {
            e.silent = true;
            continue;
        }
        if (i + 1 >= w.size()) {
            error = "ECU word " + std::string(key) + " needs a value";
            return std::nullopt;
        }
        const auto value = w[++i];
        if (key == "request" || key == "response" || key == "functional") {
            const auto v = number(value, 0x1FFFFFFF);
            if (!v) {
                error = std::string(key) + " id must be 0..0x1FFFFFFF";
                return std::nullopt;
            }
            (key == "request" ? e.requestId : key == "response" ? e.responseId : e.functionalId) = *v;
        } else if (key == "address") {
            const auto v = number(value, 255);
            if (!v) {
                error = "address must be a byte";
                return std::nullopt;
            }
            e.address = static_cast<uint8_t>(*v);
        } else if (key == "stall_after") {
            const auto v = number(value, 1000000);
            if (!v) {
                error = "stall_after needs a number of consecutive frames";
                return std::nullopt;
            }
            e.stallAfter = *v;
        } else {
            error = "unknown ECU word " + std::string(key);
            return std::nullopt;
        }
    }
    e.extendedId = extendedIds;
    if (!extendedIds && (e.requestId > 0x7FF || e.responseId > 0x7FF || e.functionalId > 0x7FF)) {
        error = "an 11-bit id is at most 0x7FF (add ext for 29 bits)";
        return std::nullopt;
    }
    if (e.kind == EcuKind::Echo && (e.address || e.stallAfter || e.silent)) {
        error = "the echo ECU takes only ids and ext";
        return std::nullopt;
    }
    return e;
}

// P0301 or P0301-1A (with the failure type byte): the letter gives the top two bits.
std::optional<std::pair<uint16_t, uint8_t>> dtcCode(std::string_view w) {
    static constexpr std::string_view kLetters = "PCBU";
    if (w.size() != 5 && !(w.size() == 8 && w[5] == '-')) {
        return std::nullopt;
    }
    const auto letter = kLetters.find(static_cast<char>(w[0] & ~0x20));
    if (letter == std::string_view::npos || hexDigit(w[1]).value_or(4) > 3) {
        return std::nullopt;
    }
    uint32_t code = static_cast<uint32_t>(letter) << 14;
    for (size_t i = 1; i < 5; ++i) {
        const auto d = hexDigit(w[i]);
        if (!d) {
            return std::nullopt;
        }
        code |= static_cast<uint32_t>(*d) << (4 * (4 - i));
    }
    uint8_t failureType = 0;
    if (w.size() == 8) {
        const auto hi = hexDigit(w[6]);
        const auto lo = hexDigit(w[7]);
        if (!hi || !lo) {
            return std::nullopt;
        }
        failureType = static_cast<uint8_t>(*hi << 4 | *lo);
    }
    return std::pair{static_cast<uint16_t>(code), failureType};
}

// A hexadecimal byte string (blanks allowed between bytes) or a quoted text.
std::optional<wire::Bytes> didData(std::string_view s) {
    wire::Bytes out;
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
        const std::string text = unescape(s.substr(1, s.size() - 2));
        out.assign(text.begin(), text.end());
        return out;
    }
    std::string hex;
    for (const char c : s) {
        if (c != ' ' && c != '\t') {
            hex.push_back(c);
        }
    }
    if (hex.empty() || hex.size() % 2 != 0) {
        return std::nullopt;
    }
    for (size_t i = 0; i < hex.size(); i += 2) {
        const auto hi = hexDigit(hex[i]);
        const auto lo = hexDigit(hex[i + 1]);
        if (!hi || !lo) {
            return std::nullopt;
        }
        out.push_back(static_cast<uint8_t>(*hi << 4 | *lo));
    }
    return out;
}

// The lines that describe the diagnostic ECU of the last ecu line. True when the key is one.
bool ecuKey(std::vector<EcuSetup>& ecus, std::string_view key, std::string_view value, std::string& error) {
    static constexpr std::string_view kKeys[] = {
        "vin",   "dtc",        "did",           "response_delay_ms", "erase_delay_ms",
        "p2_ms", "p2_star_ms", "security_mask", "security_delay_ms", "block_size",
        "st_min"};
    if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys)) {
        return false;
    }
    if (ecus.empty() || ecus.back().kind != EcuKind::Diagnostic) {
        error = "belongs after the ecu line of a diagnostic ECU";
        return true;
    }
    auto& e = ecus.back();
    const auto millis = [&](uint32_t& field, uint32_t max) {
        if (const auto v = number(value, max)) {
            field = *v;
        } else {
            error = "expected 0.." + std::to_string(max) + " ms";
        }
    };
    if (key == "vin") {
        const bool printable =
            std::all_of(value.begin(), value.end(), [](char c) { return c > ' ' && c <= '~'; });
        if (value.size() != 17 || !printable) {
            error = "a VIN has 17 printable characters";
        } else {
            e.vin = std::string(value);
        }
    } else if (key == "dtc") {
        const auto w = words(value);
        const auto code = w.size() == 2 ? dtcCode(w[0]) : std::nullopt;
        const auto status = w.size() == 2 ? number(w[1], 255) : std::nullopt;
        if (!code || !status) {
            error = "expected <P|C|B|U>XXXX[-<failure type>] <status byte>, e.g. P0301 0x2F";
        } else {
            e.dtcs.push_back(DtcSetup{code->first, code->second, static_cast<uint8_t>(*status)});
        }
    } else if (key == "did") {
        const auto space = value.find_first_of(" \t");
        const auto id = space == std::string_view::npos
                            ? std::nullopt
                            : number("0x" + std::string(value.substr(0, space)), 0xFFFF);
        const auto data = id ? didData(trim(value.substr(space))) : std::nullopt;
        if (!id || !data || data->empty() || data->size() > 4000) {
            error = "expected <hex id> \"text\" or <hex id> <hex bytes> (1..4000 bytes)";
            return true;
        }
        std::erase_if(e.dids, [&](const DidSetup& d) { return d.id == *id; });
        e.dids.push_back(DidSetup{static_cast<uint16_t>(*id), *data});
    } else if (key == "response_delay_ms") {
        millis(e.responseDelayMs, kMaxMillis);
    } else if (key == "erase_delay_ms") {
        millis(e.eraseDelayMs, kMaxMillis);
    } else if (key == "p2_ms") {
        millis(e.p2Ms, 0xFFFF);
    } else if (key == "p2_star_ms") {
        millis(e.p2StarMs, 0xFFFF * 10);
    } else if (key == "security_delay_ms") {
        millis(e.securityDelayMs, kMaxMillis);
    } else if (key == "security_mask") {
        if (const auto v = number(value, 0xFFFFFFFF)) {
            e.securityMask = *v;
        } else {
            error = "expected a 32-bit number";
        }
    } else {
        if (const auto v = number(value, 255)) {
            (key == "block_size" ? e.blockSize : e.stMin) = static_cast<uint8_t>(*v);
        } else {
            error = "expected a number 0..255";
        }
    }
    return true;
}

// The lines after the ecu line of an ECU on a byte bus: of the diagnostic ECU's keys it takes
// what the OBD-II services serve and the answer delay.
bool byteEcuKey(ByteEcuSetup& e, std::string_view key, std::string_view value, std::string& error) {
    std::vector<EcuSetup> services{e.services};
    if (!ecuKey(services, key, value, error)) {
        return false;
    }
    if (key != "vin" && key != "dtc" && key != "response_delay_ms") {
        error = "an ECU on a byte bus takes only vin, dtc and response_delay_ms";
    } else if (error.empty()) {
        e.services = services.back();
    }
    return true;
}

// <pins> id <id> [ext] [fd] [brs] len <n> rate <n|max> count <n> [start init|filter] [delay <ms>]
std::optional<TrafficSetup> parseTraffic(std::string_view text, std::string& error) {
    const auto w = words(text);
    TrafficSetup t;
    const auto pins = w.empty() ? std::nullopt : pinPair(w[0], error);
    if (!pins) {
        return std::nullopt;
    }
    std::tie(t.pinA, t.pinB) = *pins;
    bool haveId = false;
    bool haveCount = false;
    for (size_t i = 1; i < w.size(); ++i) {
        const auto key = w[i];
        if (key == "ext" || key == "fd" || key == "brs") {
            (key == "ext" ? t.extended : key == "fd" ? t.fd : t.bitRateSwitch) = true;
            continue;
        }
        if (i + 1 >= w.size()) {
            error = "traffic word " + std::string(key) + " needs a value";
            return std::nullopt;
        }
        const auto value = w[++i];
        if (key == "id") {
            const auto v = number(value, 0x1FFFFFFF);
            if (!v) {
                error = "id must be 0..0x1FFFFFFF";
                return std::nullopt;
            }
            t.id = *v;
            haveId = true;
        } else if (key == "len") {
            const auto v = number(value, 64);
            if (!v) {
                error = "len must be 0..64";
                return std::nullopt;
            }
            t.length = static_cast<uint8_t>(*v);
        } else if (key == "rate") {
            if (value == "max") {
                t.rate.reset();
            } else if (const auto v = number(value, 1000000); v && *v > 0) {
                t.rate = *v;
            } else {
                error = "rate must be max or 1..1000000 frames per second";
                return std::nullopt;
            }
        } else if (key == "count") {
            const auto v = number(value, 4000000000u);
            if (!v || *v == 0) {
                error = "count must be 1..4000000000";
                return std::nullopt;
            }
            t.count = *v;
            haveCount = true;
        } else if (key == "start") {
            if (value == "init") {
                t.start = TrafficStart::Init;
            } else if (value == "filter") {
                t.start = TrafficStart::Filter;
            } else {
                error = "start must be init or filter";
                return std::nullopt;
            }
        } else if (key == "delay") {
            const auto v = number(value, kMaxMillis);
            if (!v) {
                error = "delay must be 0.." + std::to_string(kMaxMillis) + " ms";
                return std::nullopt;
            }
            t.delayMs = *v;
        } else {
            error = "unknown traffic word " + std::string(key);
            return std::nullopt;
        }
    }
    constexpr uint8_t kFdLengths[] = {12, 16, 20, 24, 32, 48, 64};
    const bool fdLength = t.length <= 8 || std::find(std::begin(kFdLengths), std::end(kFdLengths),
                                                     t.length) != std::end(kFdLengths);
    if (!haveId || !haveCount) {
        error = "traffic needs id and count";
    } else if (!t.extended && t.id > 0x7FF) {
        error = "an 11-bit id is at most 0x7FF (add ext for 29 bits)";
    } else if ((!t.fd && t.length > 8) || !fdLength) {
        error = "len must be 0..8, or a CAN FD length (12, 16, 20, 24, 32, 48, 64) with fd";
    } else if (t.bitRateSwitch && !t.fd) {
        error = "brs goes with fd";
    }
    if (!error.empty()) {
        return std::nullopt;
    }
    return t;
}

class Parser {
public:
    ScenarioParse run(std::string_view text) {
        size_t lineNo = 0;
        size_t at = 0;
        while (at <= text.size()) {
            auto end = text.find('\n', at);
            if (end == std::string_view::npos) {
                end = text.size();
            }
            ++lineNo;
            line(lineNo, trim(text.substr(at, end - at)));
            at = end + 1;
        }
        ScenarioParse result;
        result.errors = std::move(errors_);
        if (result.errors.empty()) {
            result.scenario = std::move(scenario_);
        }
        return result;
    }

private:
    void fail(size_t lineNo, const std::string& what) {
        errors_.push_back("line " + std::to_string(lineNo) + ": " + what);
    }

    void line(size_t n, std::string_view s) {
        if (s.empty() || s[0] == '#' || s[0] == ';') {
            return;
        }
        if (s == "[engine]") {
            section_ = Section::Engine;
            return;
        }
        if (s == "[device]") {
            section_ = Section::Device;
            scenario_.devices.emplace_back();
            byteEcuLast_ = false;
            return;
        }
        if (s.front() == '[') {
            fail(n, "unknown section " + std::string(s));
            section_ = Section::Unknown;
            return;
        }
        const auto eq = s.find('=');
        if (eq == std::string_view::npos) {
            fail(n, "expected key = value");
            return;
        }
        const auto key = trim(s.substr(0, eq));
        const auto value = trim(s.substr(eq + 1));
        if (value.size() > kMaxTextLength) {
            fail(n, "value longer than " + std::to_string(kMaxTextLength) + " characters");
            return;
        }
        std::string error;
        if (section_ == Section::Engine) {
            engineKey(key, value, error);
        } else if (section_ == Section::Device) {
            deviceKey(scenario_.devices.back(), key, value, error);
        } else if (section_ == Section::None) {
            error = "a key before any [engine] or [device] section";
        } else {
            return; // already reported with its section
        }
        if (!error.empty()) {
            fail(n, std::string(key) + ": " + error);
        }
    }

    void engineKey(std::string_view key, std::string_view value, std::string& error) {
        if (key == "discovery_status") {
            setByte(scenario_.discoveryStatus, value, error);
        } else if (key == "fault") {
            if (auto rule = parseFault(value, error)) {
                if (rule->trigger != FaultTrigger::Router || rule->stage != RouterStage::Discovery) {
                    error = "only router discovery faults belong to [engine]";
                } else {
                    scenario_.faults.push_back(*rule);
                }
            }
        } else {
            error = "unknown key";
        }
    }

    static void setByte(uint8_t& field, std::string_view value, std::string& error) {
        if (const auto v = number(value, 255)) {
            field = static_cast<uint8_t>(*v);
        } else {
            error = "expected a number 0..255";
        }
    }

    static void setText(std::string& field, std::string_view value, std::string& error) {
        std::string text = unescape(value);
        if (text.find('\0') != std::string::npos) {
            error = "zero byte in text";
            return;
        }
        field = std::move(text);
    }

    void deviceKey(DeviceFacts& d, std::string_view key, std::string_view value, std::string& error) {
        if (key == "type") {
            if (value == "usb") {
                d.type = wire::PortType::Usb;
            } else if (value == "bluetooth") {
                d.type = wire::PortType::Bluetooth;
            } else if (value == "ble") {
                d.type = wire::PortType::BluetoothLe;
            } else {
                error = "expected usb, bluetooth or ble";
            }
        } else if (key == "port") {
            if (value.empty() || value.size() > wire::kMaxPortNameLength ||
                value.find('\0') != std::string_view::npos) {
                error = "port name must be 1.." + std::to_string(wire::kMaxPortNameLength) + " characters";
            } else {
                d.port = std::string(value);
            }
        } else if (key == "product_id") {
            if (value.size() != 4) {
                error = "expected 4 characters";
            } else {
                d.productId = std::string(value);
            }
        } else if (key == "serial") {
            setText(d.serial, value, error);
        } else if (key == "hw_version") {
            setText(d.hwVersion, value, error);
        } else if (key == "bl_version") {
            setText(d.blVersion, value, error);
        } else if (key == "fw_version") {
            setText(d.fwVersion, value, error);
        } else if (key == "error_log") {
            setText(d.errorLog, value, error);
        } else if (key == "data_storage") {
            setText(d.dataStorage, value, error);
        } else if (key == "self_test") {
            const auto space = value.find_first_of(" \t");
            const auto code = number(value.substr(0, space), 255);
            if (!code) {
                error = "expected <code> <description>";
                return;
            }
            SelfTestEntry entry{static_cast<uint8_t>(*code), {}};
            if (space != std::string_view::npos) {
                setText(entry.description, trim(value.substr(space)), error);
            }
            d.selfTests.push_back(std::move(entry));
            if (d.selfTests.size() > 255) {
                error = "at most 255 self-test codes";
            }
        } else if (key == "battery_mv") {
            if (const auto v = number(value, 100000)) {
                d.batteryMillivolts = *v;
            } else {
                error = "expected millivolts 0..100000";
            }
        } else if (key == "open_status") {
            setByte(d.openStatus, value, error);
        } else if (key == "client_id") {
            const auto v = number(value, 253);
            if (!v || *v == 0) {
                error = "expected 1..253";
            } else {
                d.firstClientId = static_cast<uint8_t>(*v);
            }
        } else if (key == "send") {
            if (auto m = parseSend(value, error)) {
                d.sends.push_back(std::move(*m));
            }
        } else if (key == "bus") {
            if (auto b = parseBus(value, error)) {
                for (const auto& other : d.buses) {
                    if (other.pinA == b->pinA && other.pinB == b->pinB) {
                        error = "a second bus on the same pins";
                        return;
                    }
                }
                d.buses.push_back(*b);
            }
        } else if (key == "line") {
            if (auto l = parseLine(value, error)) {
                d.lines.push_back(*l);
            }
        } else if (key == "ecu" && isByteEcuLine(value)) {
            if (auto e = parseByteEcuLine(value, error)) {
                error = byteEcuClash(d.byteEcus, *e);
                if (error.empty()) {
                    d.byteEcus.push_back(*e);
                }
            }
            byteEcuLast_ = true;
        } else if (key == "ecu") {
            if (auto e = parseEcu(value, error)) {
                d.ecus.push_back(*e);
            }
            byteEcuLast_ = false;
        } else if (byteEcuLast_ && !d.byteEcus.empty() && byteEcuKey(d.byteEcus.back(), key, value, error)) {
            // described the last ECU, on a byte bus
        } else if (ecuKey(d.ecus, key, value, error)) {
            // described the last ECU
        } else if (j1939ScenarioKey(d, key, value, error)) {
            // a heavy-duty node, or what the last one does
        } else if (key == "traffic") {
            if (auto t = parseTraffic(value, error)) {
                d.traffic.push_back(*t);
            }
        } else if (key == "iso15765_timeout_ms") {
            if (const auto v = number(value, kMaxMillis); v && *v > 0) {
                d.iso15765TimeoutMs = *v;
            } else {
                error = "expected 1.." + std::to_string(kMaxMillis);
            }
        } else if (key == "bus_statistics_ms") {
            if (const auto v = number(value, kMaxMillis)) {
                d.busStatisticsMs = *v;
            } else {
                error = "expected 0.." + std::to_string(kMaxMillis) + " (0: no statistics)";
            }
        } else if (key == "capture") {
            if (value.empty() || value.find('\0') != std::string_view::npos) {
                error = "expected a file name";
            } else {
                d.capture = std::filesystem::path(value);
            }
        } else if (key == "fault") {
            if (auto rule = parseFault(value, error)) {
                if (rule->trigger == FaultTrigger::Router && rule->stage == RouterStage::Discovery) {
                    error = "router discovery faults belong to [engine]";
                } else {
                    d.faults.push_back(*rule);
                }
            }
        } else {
            error = "unknown key";
        }
    }

    enum class Section { None, Engine, Device, Unknown };
    Section section_ = Section::None;
    bool byteEcuLast_ = false; // the device's last ecu line was for a byte bus
    Scenario scenario_;
    std::vector<std::string> errors_;
};

} // namespace

std::optional<std::pair<ByteBusKind, uint8_t>> parseByteBusWord(std::string_view word) {
    static constexpr std::pair<std::string_view, ByteBusKind> kKinds[] = {
        {"kline", ByteBusKind::KLine}, {"vpw", ByteBusKind::J1850Vpw},  {"pwm", ByteBusKind::J1850Pwm},
        {"sci", ByteBusKind::Sci},     {"gmuart", ByteBusKind::GmUart}, {"diagh", ByteBusKind::DiagH},
        {"j1708", ByteBusKind::J1708},
    };
    const auto at = word.find('@');
    const auto name = word.substr(0, at);
    uint8_t pin = 0;
    if (at != std::string_view::npos) {
        const auto p = number(word.substr(at + 1), 16);
        if (!p || *p == 0) {
            return std::nullopt;
        }
        pin = static_cast<uint8_t>(*p);
    }
    for (const auto& [n, kind] : kKinds) {
        if (n == name) {
            return std::pair{kind, pin};
        }
    }
    return std::nullopt;
}

Scenario defaultScenario() {
    Scenario s;
    s.devices.emplace_back();
    // The engine ECU on 6/14, with stored trouble codes for the diagnostic session to find.
    EcuSetup ecu;
    ecu.dtcs = {{0x0301, 0x00, 0x2F}, {0x0420, 0x00, 0x08}, {0xC100, 0x00, 0x24}};
    s.devices.back().ecus.push_back(ecu);
    return s;
}

ScenarioParse parseScenario(std::string_view text) {
    return Parser().run(text);
}

Scenario loadScenarioFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    if (in) {
        text.resize(kMaxFileSize + 1);
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<size_t>(in.gcount()));
    }
    if (!in && !in.eof()) {
        std::fprintf(stderr, "VNI_Relay_Core: cannot read scenario %s; no devices\n", path.string().c_str());
        return {};
    }
    if (text.size() > kMaxFileSize) {
        std::fprintf(stderr, "VNI_Relay_Core: scenario %s is larger than 1 MiB; no devices\n",
                     path.string().c_str());
        return {};
    }
    auto parsed = parseScenario(text);
    for (const auto& e : parsed.errors) {
        std::fprintf(stderr, "VNI_Relay_Core: scenario %s: %s\n", path.string().c_str(), e.c_str());
    }
    if (!parsed.scenario) {
        std::fprintf(stderr, "VNI_Relay_Core: scenario %s refused; no devices\n", path.string().c_str());
        return {};
    }
    // A capture named beside the scenario lands there, wherever the engine was started from.
    for (auto& device : parsed.scenario->devices) {
        if (device.capture && device.capture->is_relative()) {
            device.capture = path.parent_path() / *device.capture;
        }
    }
    return std::move(*parsed.scenario);
}

namespace {
Scenario chosenScenario() {
    if (const auto env = platform::environmentValue("HX_ENGINE_SCENARIO"); env && !env->empty()) {
        return loadScenarioFile(*env);
    }
    if (const auto file = platform::readProfileString("Scenario", "File", wire::kRouterProfileFile);
        file && !file->empty()) {
        return loadScenarioFile(platform::resolveProfilePath(*file));
    }
    return defaultScenario();
}
} // namespace

Scenario scenarioFromEnvironment() {
    Scenario scenario = chosenScenario();
    if (const auto capture = platform::environmentValue("HX_ENGINE_CAPTURE");
        capture && !capture->empty() && !scenario.devices.empty()) {
        scenario.devices.front().capture = std::filesystem::path(*capture);
    }
    return scenario;
}

} // namespace hx::engine
