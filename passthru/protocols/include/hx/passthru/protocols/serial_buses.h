#pragma once
// The serial buses: SCI (four modes chosen by the pins), GM UART, UART echo byte, DIAG-H, J1708 and
// CCD. Framing, timing and checksums are the device's; each class is its profile row plus the
// little its bus does differently.
#include <cstdint>

#include "hx/passthru/protocols/byte_channel.h"

namespace hx::passthru {

const BusProfile& sciProfile();
const BusProfile& gmUartProfile();
const BusProfile& j2818Profile();
const BusProfile& diagHProfile();
const BusProfile& j1708Profile();
const BusProfile& ccdProfile();

class CSCI : public CByteChannel {
public:
    explicit CSCI(const ChannelContext& context);
};

class CGMUART : public CByteChannel {
public:
    explicit CGMUART(const ChannelContext& context);
};

// UART echo byte: one message per write, no periodic messages, no loopback, five-baud init.
class CJ2818 : public CByteChannel {
public:
    explicit CJ2818(const ChannelContext& context);
    using CByteChannel::vIoctl;
    uint32_t vIoctl(uint32_t ioctlId, void* input, void* output) override;
};

class CDIAGH : public CByteChannel {
public:
    explicit CDIAGH(const ChannelContext& context);
};

class CJ1708 : public CByteChannel {
public:
    explicit CJ1708(const ChannelContext& context);
};

// The device has no CCD module: a connect that passes the rate test ends with its refusal.
class CCCD : public CByteChannel {
public:
    explicit CCCD(const ChannelContext& context);
    uint32_t vConnect(uint32_t protocolId, uint32_t flags, uint32_t baudRate, uint32_t connector,
                      uint32_t numResources, const uint32_t* resources, DeviceRxCallback callback,
                      void* callbackContext, uint32_t extra) override;
};

} // namespace hx::passthru
