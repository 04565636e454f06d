// The settings a byte-bus module takes through IO control; each is checked, kept, and changes the
// module's timing where it is a timing value.
#include <algorithm>

#include "byte_port.h"

namespace hx::engine {

std::optional<wire::Bytes> BytePort::ioControl(wire::ByteView data) {
    if (data.empty()) {
        return std::nullopt;
    }
    const auto io = std::find_if(family_.ioCodes.begin(), family_.ioCodes.end(),
                                 [&](const ByteIoCode& c) { return c.code == data[0]; });
    if (io == family_.ioCodes.end()) {
        return std::nullopt;
    }
    const auto value = data.subspan(1);
    const auto oneByte = [&](uint8_t max) -> std::optional<uint8_t> {
        if (value.size() != 1 || value[0] > max) {
            return std::nullopt;
        }
        return value[0];
    };
    std::optional<uint32_t> newRate;
    {
        platform::MutexLock lock(mutex_);
        auto& s = settings_;
        switch (io->setting) {
        case ByteSetting::DataRate: {
            if (value.size() != 4) {
                return std::nullopt;
            }
            const uint32_t rate = wire::getU32(value, 0);
            if (rate < 5 || rate > 500000) {
                return std::nullopt;
            }
            s.rate = rate;
            newRate = rate;
            break;
        }
        case ByteSetting::Loopback: {
            const auto v = oneByte(1);
            if (!v) {
                return std::nullopt;
            }
            s.loopback = *v != 0;
            break;
        }
        case ByteSetting::Block:
            if (value.size() != 2 * family_.blockDefaults.size()) {
                return std::nullopt;
            }
            for (size_t i = 0; i < s.block.size(); ++i) {
                s.block[i] = wire::getU16(value, 2 * i);
            }
            break;
        case ByteSetting::SerialFormat:
            if (value.size() != 2 || value[0] > 2 || value[1] > 1) {
                return std::nullopt;
            }
            s.parity = value[0];
            s.dataBits = value[1];
            break;
        case ByteSetting::FiveBaudMode: {
            const auto v = oneByte(3);
            if (!v) {
                return std::nullopt;
            }
            s.fiveBaudMode = *v;
            break;
        }
        case ByteSetting::NodeAddress: {
            const auto v = oneByte(0xFF);
            if (!v) {
                return std::nullopt;
            }
            s.nodeAddress = *v;
            break;
        }
        case ByteSetting::TableClear:
            if (!value.empty()) {
                return std::nullopt;
            }
            s.functionalTable.clear();
            break;
        case ByteSetting::TableSet:
            // The client sends the whole table as it is after its change.
            if (value.size() > kMaxFunctionalTable) {
                return std::nullopt;
            }
            s.functionalTable.assign(value.begin(), value.end());
            break;
        case ByteSetting::PollResponse:
            if (value.empty() || value[0] != value.size() - 1) {
                return std::nullopt;
            }
            s.pollResponse.assign(value.begin() + 1, value.end());
            break;
        }
    }
    if (newRate) {
        bus_.setRate(*newRate);
    }
    return wire::Bytes{};
}

} // namespace hx::engine
