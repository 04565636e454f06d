#pragma once
// What the simulated ECUs and peers on the byte buses share: the checks their buses put at the
// end of a message, and a sender that puts answers on the bus at once or a fixed time after the
// request, in order either way.
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "byte_bus.h"
#include "hx/engine/scenario.h"
#include "scheduler.h"

namespace hx::engine {

// K-line (ISO 9141-2, ISO 14230): the sum of the bytes modulo 256.
uint8_t byteSum(wire::ByteView bytes);
// SAE J1850: CRC-8 with polynomial 0x1D, initial value 0xFF, the result inverted.
uint8_t j1850Crc(wire::ByteView bytes);

// The bytes with their check appended, and whether the last byte of a message is the right one.
wire::Bytes withSum(wire::Bytes bytes);
bool sumChecks(wire::ByteView message);
wire::Bytes withCrc(wire::Bytes bytes);
bool crcChecks(wire::ByteView message);

// Sends one node's Data messages on its bus. With a delay the messages go from a thread of its
// own; answers to one request always go in the order given.
class ByteAnswers {
public:
    ByteAnswers(ByteBus& bus, const ByteNode& sender, std::chrono::milliseconds delay);
    ~ByteAnswers();
    ByteAnswers(const ByteAnswers&) = delete;
    ByteAnswers& operator=(const ByteAnswers&) = delete;

    void send(std::vector<wire::Bytes> messages);
    // Drops what is still waiting; nothing is sent afterwards.
    void stop();

private:
    ByteBus& bus_;
    const ByteNode& sender_;
    const std::chrono::milliseconds delay_;
    std::unique_ptr<Scheduler> scheduler_; // only with a delay
};

// The node the setup describes, attached to the bus; destroying it detaches it.
std::unique_ptr<ByteNode> makeByteEcu(ByteBus& bus, const ByteEcuSetup& setup);

} // namespace hx::engine
