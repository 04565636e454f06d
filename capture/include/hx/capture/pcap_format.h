#pragma once
// The bytes of a pcap capture file of CAN frames: the classic pcap file header (microsecond time
// stamps, little-endian) with link type LINKTYPE_CAN_SOCKETCAN, and one record per frame holding a
// SocketCAN frame: identifier in network byte order (bit 31 marks a 29-bit identifier), the data
// length, the CAN FD flags, two reserved bytes and the data, padded to the size of the kernel's
// struct can_frame (16 bytes) or struct canfd_frame (72 bytes), which is how readers tell them apart.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hx::capture {

inline constexpr uint32_t kLinkTypeSocketCan = 227;
inline constexpr size_t kFileHeaderSize = 24;
inline constexpr size_t kRecordHeaderSize = 16;
inline constexpr size_t kClassicFrameSize = 16;
inline constexpr size_t kFdFrameSize = 72;

// SocketCAN's bits.
inline constexpr uint32_t kExtendedFlag = 0x80000000; // CAN_EFF_FLAG
inline constexpr uint8_t kFdBitRateSwitch = 0x01;     // CANFD_BRS
inline constexpr uint8_t kFdErrorState = 0x02;        // CANFD_ESI
inline constexpr uint8_t kFdFrame = 0x04;             // CANFD_FDF

struct CanRecord {
    static constexpr size_t kMaxData = 64;

    uint32_t id = 0;
    bool extended = false;
    bool fd = false;
    bool bitRateSwitch = false;
    bool errorState = false;
    uint8_t length = 0; // data bytes; at most 8 are kept of a classic frame, 64 of a CAN FD one
    std::array<uint8_t, kMaxData> data{};
    std::chrono::system_clock::time_point time{};
};

std::array<uint8_t, kFileHeaderSize> pcapFileHeader();
// Appends the record of one frame (record header, then the SocketCAN frame).
void appendPcapRecord(std::vector<uint8_t>& out, const CanRecord& frame);

} // namespace hx::capture
