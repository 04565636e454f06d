#include "obd_reader.h"

#include <algorithm>
#include <array>

#include "uds_text.h"

namespace hx::diag {

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint8_t kPositive = 0x40;
constexpr uint8_t kNegative = 0x7F;
constexpr uint8_t kResponsePending = 0x78;
constexpr uint8_t kCurrentData = 0x01;
constexpr uint8_t kVehicleInfo = 0x09;
constexpr uint8_t kVinInfoType = 0x02;
constexpr size_t kVinLength = 17;
// 49 02 <counter> then four bytes; the first message starts with three fill bytes.
constexpr size_t kVinPrefix = 3;
constexpr size_t kVinPart = 4;
constexpr size_t kBitmapAnswer = 6;
// The last PID a bitmap can announce a further bitmap beyond.
constexpr uint8_t kLastBitmapBase = 0xE0;

milliseconds left(Clock::time_point until) {
    return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(until - Clock::now()));
}

std::string number(unsigned n) {
    return std::to_string(n);
}
} // namespace

std::optional<std::string> assembleVin(const std::vector<std::vector<uint8_t>>& answers, unsigned messages,
                                       std::string* error) {
    if (messages == 1) {
        for (const auto& a : answers) {
            if (a.size() == kVinPrefix + kVinLength && a[2] == 1)
                return std::string(a.begin() + kVinPrefix, a.end());
        }
        *error = answers.empty() ? "no VIN message" : "malformed VIN message " + hexText(answers.front());
        return std::nullopt;
    }
    std::vector<std::optional<std::vector<uint8_t>>> parts(messages);
    for (const auto& a : answers) {
        if (a.size() != kVinPrefix + kVinPart || a[2] == 0 || a[2] > messages) {
            *error = "malformed VIN message " + hexText(a);
            return std::nullopt;
        }
        auto& part = parts[a[2] - 1u];
        const std::vector<uint8_t> bytes(a.begin() + kVinPrefix, a.end());
        if (part && *part != bytes) {
            *error = "VIN message " + number(a[2]) + " came twice with different bytes";
            return std::nullopt;
        }
        part = bytes;
    }
    std::string vin;
    std::string missing;
    for (unsigned i = 0; i < messages; ++i) {
        if (!parts[i])
            missing += (missing.empty() ? "" : ", ") + number(i + 1);
        else
            vin.append(parts[i]->begin(), parts[i]->end());
    }
    if (!missing.empty()) {
        *error = "VIN message(s) " + missing + " of " + number(messages) + " missing";
        return std::nullopt;
    }
    if (vin.size() < kVinLength) {
        *error = "VIN messages hold " + number(static_cast<unsigned>(vin.size())) + " bytes";
        return std::nullopt;
    }
    return vin.substr(vin.size() - kVinLength);
}

std::vector<uint8_t> pidsInBitmap(std::span<const uint8_t> answer) {
    std::vector<uint8_t> pids;
    if (answer.size() != kBitmapAnswer)
        return pids;
    const unsigned base = answer[1];
    for (unsigned bit = 0; bit < 32; ++bit) {
        if (answer[2 + bit / 8] & (0x80 >> (bit % 8)))
            pids.push_back(static_cast<uint8_t>(base + bit + 1));
    }
    return pids;
}

std::optional<ObdReader::Answers> ObdReader::exchange(std::span<const uint8_t> request,
                                                      const std::function<bool(const Answers&)>& complete,
                                                      std::string* error) {
    if (!transport_.send(to_, request)) {
        *error = "the request was refused";
        return std::nullopt;
    }
    const uint8_t service = request[0];
    Answers answers;
    auto deadline = Clock::now() + timing_.first;
    for (;;) {
        auto event = transport_.next(left(deadline));
        if (!event) {
            if (Clock::now() < deadline)
                continue; // a wait that ended early; the deadline decides
            if (answers.empty()) {
                *error = "no answer within " + std::to_string(timing_.first.count()) + " ms";
                return std::nullopt;
            }
            return answers;
        }
        switch (event->kind) {
        case TransportEvent::Kind::Failed:
            *error = "the transport failed";
            return std::nullopt;
        case TransportEvent::Kind::Sent:
            break;
        case TransportEvent::Kind::FirstFrame:
            if (!ecu_ || *ecu_ == event->from)
                deadline = std::max(deadline, Clock::now() + timing_.pending);
            break;
        case TransportEvent::Kind::Message: {
            const auto& d = event->data;
            const bool negative = d.size() >= 3 && d[0] == kNegative && d[1] == service;
            if (!negative && (d.empty() || d[0] != static_cast<uint8_t>(service + kPositive)))
                break; // a late answer to an earlier request
            if (ecu_ && *ecu_ != event->from)
                break; // another ECU's answer
            ecu_ = event->from;
            if (negative && d[2] == kResponsePending) {
                deadline = Clock::now() + timing_.pending;
                break;
            }
            if (negative) {
                *error = "negative response 0x" + hexText(std::span(d).subspan(2, 1)) + " " +
                         negativeResponseName(d[2]);
                return std::nullopt;
            }
            answers.push_back(std::move(event->data));
            if (complete(answers))
                return answers;
            deadline = Clock::now() + timing_.next;
            break;
        }
        }
    }
}

std::optional<std::vector<uint8_t>> ObdReader::supportedPids(std::string* error) {
    std::vector<uint8_t> supported;
    for (unsigned base = 0;; base += 0x20) {
        const std::array<uint8_t, 2> request{kCurrentData, static_cast<uint8_t>(base)};
        const auto forBase = [base](const std::vector<uint8_t>& a) { return a.size() >= 2 && a[1] == base; };
        const auto answers = exchange(
            request, [&](const Answers& all) { return std::any_of(all.begin(), all.end(), forBase); }, error);
        if (!answers)
            return std::nullopt;
        const auto answer = std::find_if(answers->begin(), answers->end(), forBase);
        if (answer == answers->end() || answer->size() != kBitmapAnswer) {
            *error = "malformed answer " + hexText(answers->front());
            return std::nullopt;
        }
        const auto pids = pidsInBitmap(*answer);
        supported.insert(supported.end(), pids.begin(), pids.end());
        const bool more = !pids.empty() && pids.back() == base + 0x20;
        if (!more || base >= kLastBitmapBase)
            return supported;
    }
}

std::optional<std::string> ObdReader::vin(std::string* error) {
    const std::array<uint8_t, 2> request{kVehicleInfo, kVinInfoType};
    const unsigned messages = vinMessages_;
    const auto complete = [messages](const Answers& all) {
        std::vector<bool> seen(messages + 1u);
        for (const auto& a : all) {
            if (messages == 1)
                return true;
            if (a.size() >= 3 && a[2] >= 1 && a[2] <= messages)
                seen[a[2]] = true;
        }
        return std::count(seen.begin() + 1, seen.end(), true) == static_cast<long>(messages);
    };
    const auto answers = exchange(request, complete, error);
    if (!answers)
        return std::nullopt;
    Answers vinAnswers;
    for (const auto& a : *answers) {
        if (a.size() >= 2 && a[1] == kVinInfoType)
            vinAnswers.push_back(a);
    }
    return assembleVin(vinAnswers, messages, error);
}

} // namespace hx::diag
