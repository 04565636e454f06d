#pragma once
// A simulated OBD-II ECU on SAE J1850. VPW: requests 68 6A F1 <data> <crc>, answers
// 48 6B 10 <data> <crc>. PWM: requests 61 6A <tester node> <data> <crc>, answers
// 41 6B 10 <data> <crc>. A message whose CRC is wrong, with another header or with more than 7
// data bytes is not answered; breaks are ignored. The OBD-II content is the diagnostic
// services', framed for these buses; answers go response_delay_ms after the request.
#include "byte_ecu.h"
#include "hx/platform/mutex.h"
#include "uds_server.h"

namespace hx::engine {

class J1850Ecu final : public ByteNode {
public:
    J1850Ecu(ByteBus& bus, const ByteEcuSetup& setup);
    ~J1850Ecu() override;
    J1850Ecu(const J1850Ecu&) = delete;
    J1850Ecu& operator=(const J1850Ecu&) = delete;

    void onMessage(const ByteMessage& m) override;

private:
    ByteBus& bus_;
    const bool pwm_;
    platform::Mutex mutex_;
    uds::Server server_ HX_GUARDED_BY(mutex_);
    ByteAnswers answers_;
};

} // namespace hx::engine
