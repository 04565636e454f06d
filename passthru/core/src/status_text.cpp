/*
 * Maps a pass-through status code to its fixed description text by a linear search over a constant
 * table of code and text pairs; a code that is not in the table yields a null pointer.
 */
#include <utility>

#include "hx/passthru/last_error.h"

namespace hx::passthru {

namespace {
// Code 7 has a text of its own but entry points never store it: the failing layer stores a
// specific one instead.
constexpr std::pair<uint32_t, const char*> kStatusTexts[] = {
    {STATUS_NOERROR, "Function call successful"},
    {ERR_NOT_SUPPORTED, "Device cannot support requested functionality mandated in this document."},
    {ERR_INVALID_CHANNEL_ID, "Invalid ChannelID value"},
    {ERR_INVALID_PROTOCOL_ID, "Invalid ProtocolID value..unsupported ProtocolID or a resource conflict."},
    {ERR_NULL_PARAMETER, "NULL pointer supplied where a valid pointer is required"},
    {ERR_INVALID_IOCTL_VALUE, "Invalid value for Ioctl parameter"},
    {ERR_INVALID_FLAGS, "Invalid flag values"},
    {ERR_FAILED, "Undefined error"},
    {ERR_DEVICE_NOT_CONNECTED, "Unable to communicate with device"},
    {ERR_TIMEOUT, "Timeout."},
    {ERR_INVALID_MSG, "Invalid message structure pointed to by pMsg"},
    {ERR_INVALID_TIME_INTERVAL, "Invalid TimeInterval value."},
    {ERR_EXCEEDED_LIMIT, "Exceeded maximum number of message IDs or allocated space."},
    {ERR_INVALID_MSG_ID, "Invalid MsgID value."},
    {ERR_DEVICE_IN_USE, "Device is currently open."},
    {ERR_INVALID_IOCTL_ID, "Invalid IoctlID value."},
    {ERR_BUFFER_EMPTY, "Protocol message buffer empty..no messages available to read."},
    {ERR_BUFFER_FULL, "Protocol message buffer full. "},
    {ERR_BUFFER_OVERFLOW, "Indicates a buffer overflow occurred and messages were lost."},
    {ERR_PIN_INVALID, "Invalid pin number or voltage already applied to a pin."},
    {ERR_CHANNEL_IN_USE, "Channel number is currently connected or pin is used by another protocol."},
    {ERR_MSG_PROTOCOL_ID, "Protocol type in the message does not match the protocol of the Channel ID"},
    {ERR_INVALID_FILTER_ID, "Invalid Filter ID value"},
    {ERR_NO_FLOW_CONTROL, "No flow control filter set or matched (for protocolID ISO15765 only)."},
    {ERR_NOT_UNIQUE, "A CAN ID in pPatternMsg/pFlowControlMsg matches an ID in an existing filter"},
    {ERR_INVALID_BAUDRATE, "The desired baud rate cannot be achieved within the tolerance"},
    {ERR_INVALID_DEVICE_ID, "Device ID Invalid"},
    {ERR_DEVICE_NOT_OPEN, "PassThruOpen has not been successfully called"},
    {ERR_NULL_REQUIRED, "A parameter that is requred to be NULL is not set to NULL"},
    {ERR_FILTER_TYPE_NOT_SUPPORTED, "Filter Type invalid"},
    {ERR_IOCTL_PARAM_ID_NOT_SUPPORTED, "Parameter referenced in the SCONFIG_LIST structure is not supported"},
    {ERR_VOLTAGE_IN_USE, "Programming voltage is currenlty being appliced to another pin"},
    {ERR_PIN_IN_USE, "Pin number specified is currently in use"},
    {ERR_INIT_FAILED, "Physical vehicle bus initialized failed"},
    {ERR_OPEN_FAILED, "Device could not be opened"},
    {ERR_BUFFER_TOO_SMALL, "Buffer size is too small to accommodate the full message"},
    {ERR_LOG_CHAN_NOT_ALLOWED, "Logical communication channel is not allowed"},
    {ERR_SELECT_TYPE_NOT_SUPPORTED, "Select type is not valid"},
    {ERR_CONCURRENT_API_CALL, "A J2534 API function has been called during a J2534 function call"},
    {ERR_ADDRESS_NOT_CLAIMED, "Address not claimed"},
    {ERR_NO_CONNECTION_ESTABLISHED, "No communication established"},
    {ERR_ETH_LINK_DOWN, "The Physical Layer link is down"},
    {HX_ERR_TCP_UDP_ETHERNET, "A TCP/UDP or Ethernet error occurred"},
    {HX_ERR_SOCKET_NOT_CONNECTED, "Attempting to queue a message when the TCP/UDP socket is not connected"},
    {HX_ERR_CONNECT_FAILED, "It was not possible to establish a connection with the remote endpoing"},
    {HX_ERR_CONNECTION_RESET, "The connection was forcible closed by the remote host"},
    {HX_ERR_CONNECTION_CLOSED, "Connection closed by remote host"},
    {HX_ERR_LINK_STATE, "The Link state is incorrect for the action requested"},
};
} // namespace

// The returned pointer refers to a string literal with static storage, so it stays valid for the
// life of the program and is never freed by the caller.
const char* statusText(uint32_t code) {
    // Table order decides which text wins if a value appears twice: the first matching entry is
    // returned.
    for (const auto& [value, text] : kStatusTexts) {
        if (value == code)
            return text;
    }
    // Unknown codes get no default text; a caller that formats the result must check for null
    // first.
    return nullptr;
}

} // namespace hx::passthru
