#include "pcap_capture.h"

#include <algorithm>
#include <cstdio>

namespace hx::engine {

std::unique_ptr<PcapCapture> PcapCapture::open(const std::filesystem::path& path) {
    auto writer = capture::openPcapFile(path, [](const std::string& problem) {
        std::fprintf(stderr, "VNI_Relay_Core: %s\n", problem.c_str());
    });
    if (!writer) {
        return nullptr;
    }
    return std::make_unique<PcapCapture>(std::move(writer));
}

PcapCapture::PcapCapture(std::unique_ptr<capture::PcapWriter> writer)
    : writer_(std::move(writer)), busStart_(BusClock::now()), wallStart_(std::chrono::system_clock::now()) {}

void PcapCapture::onBusFrame(const BusFrame& frame) {
    capture::CanRecord r;
    r.id = frame.id;
    r.extended = frame.extended();
    r.fd = (frame.flags & BusFrame::kFd) != 0;
    r.bitRateSwitch = r.fd && (frame.flags & BusFrame::kBitRateSwitch) != 0;
    r.length = frame.length;
    std::copy_n(frame.data.begin(), std::min<size_t>(frame.length, r.data.size()), r.data.begin());
    r.time =
        wallStart_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(frame.time - busStart_);
    writer_->add(r);
}

} // namespace hx::engine
