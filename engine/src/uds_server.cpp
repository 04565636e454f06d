#include "uds_server.h"

#include <algorithm>

namespace hx::engine::uds {

namespace {

constexpr uint8_t kPositive = 0x40;
constexpr uint8_t kSuppressPositive = 0x80;
constexpr uint8_t kStatusAvailability = 0xFF;
constexpr uint8_t kDtcFormatIso14229 = 0x01;

bool isObd(uint8_t service) {
    return service >= 0x01 && service <= 0x0A;
}

// Negative responses a functionally addressed request never gets: an ECU that does not offer the
// service or sub-function keeps silent rather than answering every tester on the bus.
bool silentWhenFunctional(uint8_t code) {
    return code == nrc::kServiceNotSupported || code == nrc::kSubFunctionNotSupported ||
           code == nrc::kRequestOutOfRange || code == nrc::kSubFunctionNotInSession ||
           code == nrc::kServiceNotInSession;
}

void putU24(wire::Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

} // namespace

uint32_t securityKey(uint32_t seed, uint32_t mask) {
    const uint32_t v = seed ^ mask;
    return v << 7 | v >> 25;
}

Server::Server(const EcuSetup& setup)
    : setup_(setup), dtcs_(setup.dtcs), seedState_((setup.securityMask ^ 0x9E3779B9u) | 1u) {}

std::vector<Answer> Server::handle(const Request& r) {
    if (r.bytes.empty()) {
        return {};
    }
    if (session_ != Session::Default && lastRequest_ && r.now - *lastRequest_ > kS3) {
        enterSession(Session::Default);
    }
    lastRequest_ = r.now;
    if (lockedUntil_ && r.now >= *lockedUntil_) {
        lockedUntil_.reset();
    }

    const uint8_t service = r.bytes[0];
    Outcome o = dispatch(r);
    if (!o.positive && o.nrc == 0) {
        return {};
    }
    if (!o.positive && r.functional && (silentWhenFunctional(o.nrc) || isObd(service))) {
        return {};
    }
    // Bit 7 of the sub-function: the tester needs no positive answer (negative ones still come).
    const bool suppressible = service == sid::kSessionControl || service == sid::kEcuReset ||
                              service == sid::kTesterPresent || service == sid::kSecurityAccess;
    if (o.positive && suppressible && r.bytes.size() >= 2 && (r.bytes[1] & kSuppressPositive) != 0) {
        return {};
    }
    wire::Bytes final = o.positive ? std::move(*o.positive) : wire::Bytes{sid::kNegative, service, o.nrc};
    return timed(std::move(final), std::chrono::milliseconds(setup_.responseDelayMs) + o.work, service);
}

std::vector<Answer> Server::timed(wire::Bytes final, std::chrono::milliseconds delay, uint8_t service) const {
    std::vector<Answer> out;
    const std::chrono::milliseconds p2(setup_.p2Ms);
    if (delay >= p2) {
        // Announce the late answer at once, and again well within P2* while it is being prepared.
        const auto every =
            std::max(std::chrono::milliseconds(setup_.p2StarMs / 2), std::chrono::milliseconds(1));
        for (std::chrono::milliseconds at{0}; at < delay; at += every) {
            out.push_back({{sid::kNegative, service, nrc::kResponsePending}, at});
        }
    }
    out.push_back({std::move(final), delay});
    return out;
}

Server::Outcome Server::dispatch(const Request& r) {
    const auto b = r.bytes;
    switch (b[0]) {
    case sid::kSessionControl:
        return sessionControl(b);
    case sid::kEcuReset:
        return ecuReset(b);
    case sid::kTesterPresent:
        return testerPresent(b);
    case sid::kReadDid:
        return readDids(b, r.maxMessage);
    case sid::kReadDtc:
        return readDtcs(b);
    case sid::kClearDtc:
        return clearDtcs(b);
    case sid::kSecurityAccess:
        return securityAccess(b, r.now);
    case sid::kRequestDownload:
        return requestDownload(b, r.maxMessage);
    case sid::kTransferData:
        return transferData(b, r.maxMessage);
    case sid::kTransferExit:
        return transferExit(b);
    default:
        return isObd(b[0]) ? obd(b) : no(nrc::kServiceNotSupported);
    }
}

void Server::enterSession(Session s) {
    session_ = s;
    unlocked_ = false;
    seedOut_.reset();
    download_.end();
}

Server::Outcome Server::sessionControl(wire::ByteView b) {
    if (b.size() < 2) {
        return no(nrc::kIncorrectLength);
    }
    const uint8_t sub = b[1] & 0x7F;
    if (sub < 1 || sub > 3) {
        return no(nrc::kSubFunctionNotSupported);
    }
    const auto target = static_cast<Session>(sub);
    if (target == Session::Programming && session_ == Session::Default) {
        return no(nrc::kSubFunctionNotInSession);
    }
    if (b.size() != 2) {
        return no(nrc::kIncorrectLength);
    }
    enterSession(target);
    wire::Bytes out{sid::kSessionControl + kPositive, sub};
    wire::putU16(out, static_cast<uint16_t>(setup_.p2Ms));
    wire::putU16(out, static_cast<uint16_t>(setup_.p2StarMs / 10));
    return ok(std::move(out));
}

Server::Outcome Server::ecuReset(wire::ByteView b) {
    if (b.size() < 2) {
        return no(nrc::kIncorrectLength);
    }
    const uint8_t sub = b[1] & 0x7F;
    if (sub != 0x01 && sub != 0x03) {
        return no(nrc::kSubFunctionNotSupported);
    }
    if (b.size() != 2) {
        return no(nrc::kIncorrectLength);
    }
    enterSession(Session::Default);
    return ok({sid::kEcuReset + kPositive, sub});
}

Server::Outcome Server::testerPresent(wire::ByteView b) {
    if (b.size() < 2) {
        return no(nrc::kIncorrectLength);
    }
    if ((b[1] & 0x7F) != 0) {
        return no(nrc::kSubFunctionNotSupported);
    }
    if (b.size() != 2) {
        return no(nrc::kIncorrectLength);
    }
    return ok({sid::kTesterPresent + kPositive, 0x00});
}

std::optional<wire::Bytes> Server::did(uint16_t id) const {
    for (const auto& d : setup_.dids) {
        if (d.id == id) {
            return d.data;
        }
    }
    const auto text = [](const std::string& s) { return wire::Bytes(s.begin(), s.end()); };
    switch (id) {
    case 0xF190:
        return text(setup_.vin);
    case 0xF18C:
        return text(setup_.serialNumber);
    case 0xF187:
        return text(setup_.partNumber);
    case 0xF186:
        return wire::Bytes{static_cast<uint8_t>(session_)};
    default:
        return std::nullopt;
    }
}

Server::Outcome Server::readDids(wire::ByteView b, size_t maxMessage) {
    if (b.size() < 3 || (b.size() - 1) % 2 != 0) {
        return no(nrc::kIncorrectLength);
    }
    wire::Bytes out{sid::kReadDid + kPositive};
    bool any = false;
    for (size_t at = 1; at < b.size(); at += 2) {
        const uint16_t id = wire::getU16(b, at);
        if (const auto data = did(id)) {
            wire::putU16(out, id);
            out.insert(out.end(), data->begin(), data->end());
            any = true;
        }
    }
    if (!any) {
        return no(nrc::kRequestOutOfRange);
    }
    if (out.size() > maxMessage) {
        return no(nrc::kResponseTooLong);
    }
    return ok(std::move(out));
}

Server::Outcome Server::readDtcs(wire::ByteView b) {
    if (b.size() < 2) {
        return no(nrc::kIncorrectLength);
    }
    const uint8_t sub = b[1];
    if (sub != 0x01 && sub != 0x02 && sub != 0x0A) {
        return no(nrc::kSubFunctionNotSupported);
    }
    if (b.size() != (sub == 0x0A ? 2u : 3u)) {
        return no(nrc::kIncorrectLength);
    }
    const uint8_t mask = sub == 0x0A ? 0xFF : static_cast<uint8_t>(b[2] & kStatusAvailability);
    const auto selected = [&](const DtcSetup& d) { return sub == 0x0A || (d.status & mask) != 0; };
    wire::Bytes out{sid::kReadDtc + kPositive, sub, kStatusAvailability};
    if (sub == 0x01) {
        out.push_back(kDtcFormatIso14229);
        wire::putU16(out, static_cast<uint16_t>(std::count_if(dtcs_.begin(), dtcs_.end(), selected)));
        return ok(std::move(out));
    }
    for (const auto& d : dtcs_) {
        if (selected(d)) {
            putU24(out, static_cast<uint32_t>(d.code) << 8 | d.failureType);
            out.push_back(d.status);
        }
    }
    return ok(std::move(out));
}

void Server::clearCodes() {
    for (auto& d : dtcs_) {
        d.status = 0;
    }
}

Server::Outcome Server::clearDtcs(wire::ByteView b) {
    if (b.size() != 4) {
        return no(nrc::kIncorrectLength);
    }
    if (b[1] != 0xFF || b[2] != 0xFF || b[3] != 0xFF) {
        return no(nrc::kRequestOutOfRange);
    }
    clearCodes();
    return ok({sid::kClearDtc + kPositive});
}

Server::Outcome Server::securityAccess(wire::ByteView b, Clock::time_point now) {
    if (session_ == Session::Default) {
        return no(nrc::kServiceNotInSession);
    }
    if (b.size() < 2) {
        return no(nrc::kIncorrectLength);
    }
    const uint8_t sub = b[1] & 0x7F;
    if (sub == 0x01) {
        if (b.size() != 2) {
            return no(nrc::kIncorrectLength);
        }
        if (lockedUntil_ && now < *lockedUntil_) {
            return no(nrc::kDelayNotExpired);
        }
        uint32_t seed = 0;
        if (!unlocked_) {
            // xorshift32: a fresh, never-zero seed for every request.
            seedState_ ^= seedState_ << 13;
            seedState_ ^= seedState_ >> 17;
            seedState_ ^= seedState_ << 5;
            seed = seedState_;
            seedOut_ = seed;
        }
        wire::Bytes out{sid::kSecurityAccess + kPositive, sub};
        wire::putU32(out, seed);
        return ok(std::move(out));
    }
    if (sub != 0x02) {
        return no(nrc::kSubFunctionNotSupported);
    }
    if (b.size() != 6) {
        return no(nrc::kIncorrectLength);
    }
    if (!seedOut_) {
        return no(nrc::kRequestSequenceError);
    }
    const uint32_t expected = securityKey(*seedOut_, setup_.securityMask);
    seedOut_.reset(); // each seed serves one key
    if (wire::getU32(b, 2) != expected) {
        if (++wrongKeys_ >= 3) {
            wrongKeys_ = 0;
            lockedUntil_ = now + std::chrono::milliseconds(setup_.securityDelayMs);
            return no(nrc::kExceededAttempts);
        }
        return no(nrc::kInvalidKey);
    }
    wrongKeys_ = 0;
    unlocked_ = true;
    return ok({sid::kSecurityAccess + kPositive, sub});
}

Server::Outcome Server::requestDownload(wire::ByteView b, size_t maxMessage) {
    if (session_ != Session::Programming) {
        return no(nrc::kServiceNotInSession);
    }
    if (b.size() < 3) {
        return no(nrc::kIncorrectLength);
    }
    if (!unlocked_) {
        return no(nrc::kSecurityAccessDenied);
    }
    const size_t sizeBytes = b[2] >> 4;
    const size_t addressBytes = b[2] & 0x0F;
    if (sizeBytes < 1 || sizeBytes > 4 || addressBytes < 1 || addressBytes > 4) {
        return no(nrc::kRequestOutOfRange);
    }
    if (b.size() != 3 + addressBytes + sizeBytes) {
        return no(nrc::kIncorrectLength);
    }
    if (b[1] != 0x00) {
        return no(nrc::kRequestOutOfRange); // neither compression nor encryption is offered
    }
    if (download_.active()) {
        return no(nrc::kConditionsNotCorrect);
    }
    uint32_t size = 0;
    for (size_t i = 0; i < sizeBytes; ++i) {
        size = size << 8 | b[3 + addressBytes + i];
    }
    if (size == 0) {
        return no(nrc::kRequestOutOfRange);
    }
    if (size > Download::kMaxImage) {
        return no(nrc::kUploadDownloadNotAccepted);
    }
    download_.begin(size);
    // maxNumberOfBlockLength counts the whole transfer-data request: the longest message the
    // transport carries.
    wire::Bytes out{sid::kRequestDownload + kPositive, 0x20};
    wire::putU16(out, static_cast<uint16_t>(std::min<size_t>(maxMessage, 0xFFFF)));
    Outcome o = ok(std::move(out));
    o.work = std::chrono::milliseconds(setup_.eraseDelayMs);
    return o;
}

Server::Outcome Server::transferData(wire::ByteView b, size_t maxMessage) {
    if (session_ != Session::Programming) {
        return no(nrc::kServiceNotInSession);
    }
    if (b.size() < 3 || b.size() > maxMessage) {
        return no(nrc::kIncorrectLength);
    }
    if (!download_.active()) {
        return no(nrc::kRequestSequenceError);
    }
    switch (download_.transfer(b[1], b.subspan(2))) {
    case Download::Block::Taken:
    case Download::Block::Repeated:
        return ok({sid::kTransferData + kPositive, b[1]});
    case Download::Block::WrongCounter:
        return no(nrc::kWrongBlockSequenceCounter);
    case Download::Block::TooMuch:
        return no(nrc::kTransferSuspended);
    }
    return no(nrc::kGeneralProgrammingFailure);
}

Server::Outcome Server::transferExit(wire::ByteView b) {
    if (session_ != Session::Programming) {
        return no(nrc::kServiceNotInSession);
    }
    if (b.size() != 5) {
        return no(nrc::kIncorrectLength);
    }
    if (!download_.active() || !download_.complete()) {
        return no(nrc::kRequestSequenceError);
    }
    download_.end();
    if (wire::getU32(b, 1) != download_.crc()) {
        return no(nrc::kGeneralProgrammingFailure);
    }
    wire::Bytes out{sid::kTransferExit + kPositive};
    wire::putU32(out, download_.crc());
    return ok(std::move(out));
}

} // namespace hx::engine::uds
