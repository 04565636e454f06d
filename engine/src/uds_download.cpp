#include "uds_download.h"

#include <array>

namespace hx::engine::uds {

namespace {
constexpr std::array<uint32_t, 256> kCrcTable = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        t[i] = c;
    }
    return t;
}();
} // namespace

uint32_t crc32(uint32_t crc, wire::ByteView data) {
    crc = ~crc;
    for (const uint8_t b : data) {
        crc = kCrcTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

void Download::begin(uint32_t size) {
    active_ = true;
    size_ = size;
    received_ = 0;
    crc_ = 0;
    next_ = 1;
    last_.reset();
}

Download::Block Download::transfer(uint8_t counter, wire::ByteView data) {
    if (counter != next_) {
        return last_ == counter ? Block::Repeated : Block::WrongCounter;
    }
    if (data.size() > size_ - received_) {
        return Block::TooMuch;
    }
    crc_ = crc32(crc_, data);
    received_ += static_cast<uint32_t>(data.size());
    last_ = counter;
    next_ = static_cast<uint8_t>(counter + 1);
    return Block::Taken;
}

} // namespace hx::engine::uds
