#pragma once
// Reads a pcap capture of SocketCAN frames back, for tests that check what a capture holds without
// another program.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace hx::test {

struct PcapFrame {
    uint64_t micros = 0; // time stamp, microseconds since the epoch
    uint32_t id = 0;     // without the flag bits
    bool extended = false;
    bool fd = false;     // a 72-byte CAN FD frame
    uint8_t fdFlags = 0; // byte 5
    std::vector<uint8_t> data;
};

struct PcapFile {
    uint32_t linkType = 0;
    std::vector<PcapFrame> frames;
};

// nullopt, with the reason in `error`, when the file is missing or not a well-formed capture of
// this writer's form (little-endian microsecond pcap, whole records of 16 or 72 bytes).
std::optional<PcapFile> readPcapFile(const std::filesystem::path& path, std::string& error);

} // namespace hx::test
