// The OBD-II services (ISO 15031-5 over ISO 15765-4) of the diagnostic ECU: current data (01),
// stored trouble codes (03), clearing them (04) and vehicle information (09).
#include <algorithm>
#include <array>

#include "uds_server.h"

namespace hx::engine::uds {

namespace {

constexpr uint8_t kPositive = 0x40;
constexpr uint8_t kConfirmed = 0x08;
constexpr size_t kMaxPids = 6;

// The 4-byte bitmap of PID `base` (00, 20, ...): bit 31 is PID base+1.
wire::Bytes supportedBitmap(std::span<const uint8_t> supported, uint8_t base) {
    wire::Bytes out(4, 0);
    for (const uint8_t pid : supported) {
        if (pid > base && pid <= base + 0x20) {
            const unsigned bit = pid - base - 1u;
            out[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
        }
    }
    return out;
}

constexpr std::array<uint8_t, 9> kCurrentDataPids = {0x00, 0x01, 0x05, 0x0C, 0x0D, 0x1C, 0x20, 0x21, 0x2F};
constexpr std::array<uint8_t, 2> kVehicleInfoPids = {0x00, 0x02};

} // namespace

Server::Outcome Server::obd(wire::ByteView b) {
    switch (b[0]) {
    case 0x01:
        return obdCurrentData(b);
    case 0x03: {
        if (b.size() != 1) {
            return no(nrc::kIncorrectLength);
        }
        wire::Bytes out{0x03 + kPositive, 0};
        for (const auto& d : dtcs_) {
            if ((d.status & kConfirmed) != 0 && out[1] < 0xFF) {
                wire::putU16(out, d.code);
                ++out[1];
            }
        }
        return ok(std::move(out));
    }
    case 0x04:
        if (b.size() != 1) {
            return no(nrc::kIncorrectLength);
        }
        clearCodes();
        return ok({0x04 + kPositive});
    case 0x09:
        return obdVehicleInfo(b);
    default:
        return no(nrc::kServiceNotSupported);
    }
}

Server::Outcome Server::obdCurrentData(wire::ByteView b) {
    if (b.size() < 2 || b.size() > 1 + kMaxPids) {
        return no(nrc::kIncorrectLength);
    }
    wire::Bytes out{0x01 + kPositive};
    for (const uint8_t pid : b.subspan(1)) {
        wire::Bytes data;
        switch (pid) {
        case 0x00:
        case 0x20:
            data = supportedBitmap(kCurrentDataPids, pid);
            break;
        case 0x01: { // MIL and the number of confirmed codes; the monitors a spark-ignition engine has
            const auto confirmed = std::count_if(
                dtcs_.begin(), dtcs_.end(), [](const DtcSetup& d) { return (d.status & kConfirmed) != 0; });
            const auto count = static_cast<uint8_t>(std::min<long>(confirmed, 0x7F));
            data = {static_cast<uint8_t>((confirmed > 0 ? 0x80 : 0x00) | count), 0x07, 0x65, 0x00};
            break;
        }
        case 0x05:
            data = {0x7B}; // coolant 83 degrees C
            break;
        case 0x0C:
            data = {0x0B, 0xB8}; // 750 rpm
            break;
        case 0x0D:
            data = {0x00}; // standing still
            break;
        case 0x1C:
            data = {0x01}; // OBD-II as defined by CARB
            break;
        case 0x21:
            data = {0x00, 0x00}; // distance with MIL on
            break;
        case 0x2F:
            data = {0x80}; // fuel level 50 %
            break;
        default:
            continue; // unsupported PIDs are left out
        }
        out.push_back(pid);
        out.insert(out.end(), data.begin(), data.end());
    }
    if (out.size() == 1) {
        return no(nrc::kSubFunctionNotSupported);
    }
    return ok(std::move(out));
}

Server::Outcome Server::obdVehicleInfo(wire::ByteView b) {
    if (b.size() != 2) {
        return no(nrc::kIncorrectLength);
    }
    wire::Bytes out{0x09 + kPositive, b[1]};
    if (b[1] == 0x00) {
        const auto bitmap = supportedBitmap(kVehicleInfoPids, 0x00);
        out.insert(out.end(), bitmap.begin(), bitmap.end());
    } else if (b[1] == 0x02) {
        out.reserve(out.size() + 1 + setup_.vin.size());
        out.push_back(0x01); // the VIN comes in one message
        for (const char c : setup_.vin) {
            out.push_back(static_cast<uint8_t>(c));
        }
    } else {
        return no(nrc::kSubFunctionNotSupported);
    }
    return ok(std::move(out));
}

} // namespace hx::engine::uds

namespace hx::engine::uds {

namespace {

constexpr size_t kCodesPerMessage = 3;
constexpr size_t kVinBytesPerMessage = 4;

// Service 03 on the byte buses: 43 and three codes per message, the last padded with 00 00; no
// codes at all is one message of zeros.
std::vector<wire::Bytes> codesInMessages(const wire::Bytes& answer) {
    // answer: 43 <count> <code 2>...
    const size_t codes = (answer.size() - 2) / 2;
    std::vector<wire::Bytes> out;
    size_t next = 0;
    do {
        wire::Bytes m{answer[0]};
        for (size_t k = 0; k < kCodesPerMessage; ++k, ++next) {
            const bool have = next < codes;
            m.push_back(have ? answer[2 + 2 * next] : 0);
            m.push_back(have ? answer[3 + 2 * next] : 0);
        }
        out.push_back(std::move(m));
    } while (next < codes);
    return out;
}

// Service 09 PID 02 on the byte buses: the VIN in numbered messages of four bytes, zeros ahead
// of it to fill the first (49 02 01 00 00 00 V1 ... 49 02 05 V14..V17).
std::vector<wire::Bytes> vinInMessages(const wire::Bytes& answer) {
    // answer: 49 02 01 <VIN>
    wire::Bytes vin(answer.begin() + 3, answer.end());
    const size_t fill = (kVinBytesPerMessage - vin.size() % kVinBytesPerMessage) % kVinBytesPerMessage;
    vin.insert(vin.begin(), fill, 0);
    std::vector<wire::Bytes> out;
    for (size_t at = 0; at < vin.size(); at += kVinBytesPerMessage) {
        wire::Bytes m{answer[0], answer[1], static_cast<uint8_t>(at / kVinBytesPerMessage + 1)};
        m.insert(m.end(), vin.begin() + static_cast<std::ptrdiff_t>(at),
                 vin.begin() + static_cast<std::ptrdiff_t>(at + kVinBytesPerMessage));
        out.push_back(std::move(m));
    }
    return out;
}

} // namespace

std::vector<wire::Bytes> Server::obdOnByteBus(wire::ByteView b) {
    if (b.empty() || (b[0] != 0x01 && b[0] != 0x03 && b[0] != 0x04 && b[0] != 0x09)) {
        return {};
    }
    if (b[0] == 0x01 && b.size() != 2) {
        return {}; // one PID per request on these buses
    }
    Outcome o = obd(b);
    if (!o.positive) {
        return {}; // functional requests get no negative answers
    }
    wire::Bytes& answer = *o.positive;
    if (b[0] == 0x03) {
        return codesInMessages(answer);
    }
    if (b[0] == 0x09 && b[1] == 0x02) {
        return vinInMessages(answer);
    }
    if (b[0] == 0x09 && b[1] == 0x00) {
        answer.insert(answer.begin() + 2, 0x01); // the message number these buses put ahead of the data
    }
    return {std::move(answer)};
}

} // namespace hx::engine::uds
