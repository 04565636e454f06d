#include "pcap_file.h"

#include <fstream>
#include <iterator>

namespace hx::test {

namespace {
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | uint32_t{b[at + 3]};
}
} // namespace

std::optional<PcapFile> readPcapFile(const std::filesystem::path& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path.string();
        return std::nullopt;
    }
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 24 || le32(b, 0) != 0xA1B2C3D4) {
        error = "no little-endian microsecond pcap header";
        return std::nullopt;
    }
    PcapFile file;
    file.linkType = le32(b, 20);
    size_t at = 24;
    while (at < b.size()) {
        if (b.size() - at < 16) {
            error = "record header cut short at byte " + std::to_string(at);
            return std::nullopt;
        }
        const uint32_t size = le32(b, at + 8);
        if ((size != 16 && size != 72) || le32(b, at + 12) != size || b.size() - at - 16 < size) {
            error = "bad record at byte " + std::to_string(at);
            return std::nullopt;
        }
        PcapFrame f;
        f.micros = uint64_t{le32(b, at)} * 1000000 + le32(b, at + 4);
        const size_t c = at + 16;
        const uint32_t id = be32(b, c);
        f.extended = (id & 0x80000000u) != 0;
        f.id = id & 0x1FFFFFFF;
        f.fd = size == 72;
        f.fdFlags = b[c + 5];
        const size_t length = b[c + 4];
        if (length > size - 8) {
            error = "data length beyond the frame at byte " + std::to_string(at);
            return std::nullopt;
        }
        f.data.assign(b.begin() + static_cast<std::ptrdiff_t>(c + 8),
                      b.begin() + static_cast<std::ptrdiff_t>(c + 8 + length));
        file.frames.push_back(std::move(f));
        at = c + size;
    }
    return file;
}

} // namespace hx::test
