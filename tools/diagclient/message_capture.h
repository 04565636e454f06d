#pragma once
// Puts the messages an application read from a CAN or CAN FD channel into a pcap capture, each as
// the frame it was on the bus, so it can be laid beside the engine's capture of the wire. Time
// stamps follow the device's clock, carried over to the host's wall clock at the first message.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "hx/capture/pcap_writer.h"
#include "hx/passthru/j2534.h"

namespace hx::diag {

class MessageCapture {
public:
    explicit MessageCapture(std::unique_ptr<capture::PcapWriter> writer) : writer_(std::move(writer)) {}
    // A message without its 4 identifier bytes is left out.
    void add(const PASSTHRU_MSG& message);
    void close() { writer_->close(); }

private:
    std::unique_ptr<capture::PcapWriter> writer_;
    std::optional<uint32_t> lastStamp_;
    std::chrono::system_clock::time_point time_{};
};

} // namespace hx::diag
