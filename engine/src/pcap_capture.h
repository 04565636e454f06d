#pragma once
// The capture of one device: every frame on its CAN buses goes into one pcap file. Time stamps are
// the frames' bus times (the end of the frame on the wire in wire time, the moment of delivery in
// immediate timing) carried over to the host's wall clock from the moment the capture began.
#include <filesystem>
#include <memory>

#include "bus_tap.h"
#include "hx/capture/pcap_writer.h"

namespace hx::engine {

class PcapCapture final : public BusTap {
public:
    // nullptr when the file cannot be opened (reported on stderr; the device runs without it).
    static std::unique_ptr<PcapCapture> open(const std::filesystem::path& path);

    explicit PcapCapture(std::unique_ptr<capture::PcapWriter> writer);
    void onBusFrame(const BusFrame& frame) override;

private:
    std::unique_ptr<capture::PcapWriter> writer_;
    const BusClock::time_point busStart_;
    const std::chrono::system_clock::time_point wallStart_;
};

} // namespace hx::engine
