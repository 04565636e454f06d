// The version 04.04 and 05.00 value lists. Applications that list values (and the dialogs that
// show them) see them in the order written, so the order is part of the registration.
#include <cstring>

#include "hx/platform/module.h"
#include "hx/utility/registration.h"
#include "hx/utility/registration_values.h"

namespace hx::utility {

namespace {

struct ChannelCount {
    const char* name;
    uint32_t count;
};

// Channels of each protocol the 04.04 library offers, in the order they are written. FT_CAN_PS
// and FT_ISO15765_PS come twice: their second write changes nothing a reader sees.
constexpr ChannelCount kChannelCounts[] = {
    {"CAN", 1},
    {"CAN_CH1", 1},
    {"CAN_CH2", 1},
    {"CAN_CH3", 1},
    {"CAN_CH4", 1},
    {"CAN_CH5", 1},
    {"ISO14230", 1},
    {"ISO9141", 1},
    {"ISO14230_PS", 1},
    {"ISO9141_PS", 1},
    {"J1850PWM", 1},
    {"J1850VPW", 1},
    {"ISO15765", 1},
    {"ISO15765_CH1", 1},
    {"ISO15765_CH2", 1},
    {"ISO15765_CH3", 1},
    {"ISO15765_CH4", 1},
    {"ISO15765_CH5", 1},
    {"SCI_A_ENGINE", 1},
    {"SCI_A_TRANS", 1},
    {"SCI_B_ENGINE", 1},
    {"SCI_B_TRANS", 1},
    {"SW_CAN_PS", 1},
    {"SW_ISO15765_PS", 1},
    {"SW_CAN_CAN_CH1", 1},
    {"SW_CAN_ISO15765_CH1", 1},
    {"FT_CAN_PS", 1},
    {"FT_ISO15765_PS", 1},
    {"FT_CAN_CH1", 1},
    {"FT_ISO15765_CH1", 1},
    {"FT_CAN_CH2", 1},
    {"FT_ISO15765_CH2", 1},
    {"FD_CAN_CH1", 1},
    {"FD_ISO15765_CH1", 1},
    {"FD_CAN_CH2", 1},
    {"FD_ISO15765_CH2", 1},
    {"FD_CAN_CH3", 1},
    {"FD_ISO15765_CH3", 1},
    {"J1939_CH1", 1},
    {"J1939_CH2", 1},
    {"J1939_CH3", 1},
    {"J1939_CH4", 1},
    {"J1939_CH5", 1},
    {"GM_UART_PS", 1},
    {"UART_ECHO_BYTE_PS", 1},
    {"HONDA_DIAGH_PS", 1},
    {"CAN_PS", 4},
    {"ISO15765_PS", 4},
    {"J1939_PS", 4},
    {"FD_CAN_PS", 2},
    {"FD_ISO15765_PS", 2},
    {"FT_CAN_PS", 1},
    {"FT_ISO15765_PS", 1},
};

// Registry failures are ignored here: what could be written stays, as with every other key.
void writeHead(platform::RegistryKey& key, const RegistrationValues& v, const char* apiVersion,
               const std::string& functionLibrary) {
    key.writeString("APIVersion", apiVersion);
    if (v.settingsSizeMaxKB)
        key.writeDword("LoggingSizeMaxKB", *v.settingsSizeMaxKB);
    key.writeString("LoggingDirectory", v.loggingDirectory);
    key.writeString("ConfigApplication", v.configApplication);
    key.writeString("FunctionLibrary", functionLibrary);
}

void writeTail(platform::RegistryKey& key, const RegistrationValues& v) {
    key.writeDword("Logging", v.logging);
    key.writeDword("LoggingSizeMaxKB", kLoggingSizeMaxKB);
    key.writeString("Name", kDeviceName);
    key.writeString("ProductVersion", v.productVersion);
    key.writeString("Vendor", kVendorText);
}

} // namespace

void writeVersion0404Values(platform::RegistryKey& key, const RegistrationValues& values,
                            const std::string& functionLibrary) {
    writeHead(key, values, "04.04", functionLibrary);
    for (const auto& channel : kChannelCounts)
        key.writeDword(channel.name, channel.count);
    key.writeString("BTCommPort", "None");
    writeTail(key, values);
}

void writeVersion0500Values(platform::RegistryKey& key, const RegistrationValues& values,
                            const std::string& functionLibrary) {
    writeHead(key, values, "05.00", functionLibrary);
    writeTail(key, values);
}

VersionText readVersionText(const std::filesystem::path& library) {
    using GetVersionStrFn = uint32_t (*)(char*, int32_t);
    VersionText out;
    auto module = platform::loadLibrary(library);
    if (!module)
        return out;
    const auto getVersion = reinterpret_cast<GetVersionStrFn>(module->symbol("GetVersionStr"));
    if (getVersion == nullptr) {
        out.result = VersionText::Result::NoEntryPoint;
        return out;
    }
    char buffer[kVersionBufferSize] = {};
    if (getVersion(buffer, kVersionBufferSize) != 0) {
        out.result = VersionText::Result::TooSmall;
        return out;
    }
    // A library that fills the buffer without a terminator must not make us read past it.
    out.text.assign(buffer, strnlen(buffer, sizeof buffer));
    out.result = VersionText::Result::Ok;
    return out;
}

} // namespace hx::utility
