// The device objects of BlueZ's GetManagedObjects reply: a{oa{sa{sv}}}.
#include "bluez_reply.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace hx::platform::detail {

namespace {

// The reply does not have the shape it must have; nothing of it is trusted.
struct BrokenReply {};

// Any negative sd-bus result becomes BrokenReply, which parseManagedObjects catches to drop the
// whole reply; other results pass through, since zero marks the end of a container for the loops.
int check(int result) {
    if (result < 0) {
        throw BrokenReply{};
    }
    return result;
}

// Serves both strings and object paths, chosen by type; a null pointer read yields an empty
// string.
std::string readString(sd_bus_message* m, char type) {
    const char* text = nullptr;
    check(sd_bus_message_read_basic(m, type, &text));
    return text != nullptr ? std::string(text) : std::string();
}

// Reads the variant in front of the cursor with read() when it holds exactly signature; skips
// it and returns false otherwise.
template <typename Read> bool readVariant(sd_bus_message* m, const char* signature, Read read) {
    char type = 0;
    const char* contents = nullptr;
    // Zero means the container has ended where a variant must stand, so the reply is broken.
    if (check(sd_bus_message_peek_type(m, &type, &contents)) == 0) {
        throw BrokenReply{};
    }
    // A variant of another type is skipped whole, leaving the cursor on the next entry; the caller
    // then counts the property as mistyped.
    if (type != SD_BUS_TYPE_VARIANT || contents == nullptr || std::strcmp(contents, signature) != 0) {
        check(sd_bus_message_skip(m, "v"));
        return false;
    }
    check(sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, signature));
    read();
    check(sd_bus_message_exit_container(m));
    return true;
}

bool readStringVariant(sd_bus_message* m, std::string& out) {
    return readVariant(m, "s", [&] { out = readString(m, SD_BUS_TYPE_STRING); });
}

// "AA:BB:CC:DD:EE:FF": six hex pairs; anything else cannot name a device.
bool wellFormedAddress(std::string_view address) {
    // Seventeen is six pairs of hex digits plus five colons; positions 2, 5, 8, 11 and 14, where i
    // % 3 == 2, must be colons.
    if (address.size() != 17) {
        return false;
    }
    for (size_t i = 0; i < address.size(); ++i) {
        const bool colon = i % 3 == 2;
        if (colon ? address[i] != ':' : !std::isxdigit(static_cast<unsigned char>(address[i]))) {
            return false;
        }
    }
    return true;
}

// The properties of one org.bluez.Device1 interface; false when the object must be left out.
bool readDevice(sd_bus_message* m, BluezDevice& device) {
    // Reading goes on after a mistyped property so the cursor stays on the entries; only the
    // result records the failure.
    bool wellTyped = true;
    check(sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}"));
    // Entering returns zero once no dict entry is left, which ends the loop.
    while (check(sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
        const std::string property = readString(m, SD_BUS_TYPE_STRING);
        bool typed = true;
        if (property == "Address") {
            typed = readStringVariant(m, device.address);
        } else if (property == "AddressType") {
            typed = readStringVariant(m, device.addressType);
        } else if (property == "Alias") {
            typed = readStringVariant(m, device.alias);
        } else if (property == "Name") {
            typed = readStringVariant(m, device.name);
        } else if (property == "Modalias") {
            typed = readStringVariant(m, device.modalias);
        } else if (property == "Paired") {
            typed = readVariant(m, "b", [&] {
                int paired = 0;
                check(sd_bus_message_read_basic(m, SD_BUS_TYPE_BOOLEAN, &paired));
                device.paired = paired != 0;
            });
        } else if (property == "Class") {
            typed = readVariant(m, "u", [&] {
                uint32_t value = 0;
                check(sd_bus_message_read_basic(m, SD_BUS_TYPE_UINT32, &value));
                device.deviceClass = value;
            });
        } else if (property == "UUIDs") {
            typed = readVariant(m, "as", [&] {
                check(sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "s"));
                const char* uuid = nullptr;
                // Reading returns zero at the end of the array.
                while (check(sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &uuid)) > 0) {
                    device.uuids.emplace_back(uuid != nullptr ? uuid : "");
                }
                check(sd_bus_message_exit_container(m));
            });
        } else {
            check(sd_bus_message_skip(m, "v"));
        }
        wellTyped = wellTyped && typed;
        check(sd_bus_message_exit_container(m));
    }
    check(sd_bus_message_exit_container(m));
    // An Address that was never sent stays empty and fails wellFormedAddress, so such objects are
    // dropped too.
    return wellTyped && wellFormedAddress(device.address);
}

} // namespace

std::vector<BluezDevice> parseManagedObjects(sd_bus_message* reply) {
    std::vector<BluezDevice> devices;
    try {
        // Each object is a dict entry of path and interface map, each interface a dict entry of
        // name and property map.
        check(sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "{oa{sa{sv}}}"));
        while (check(sd_bus_message_enter_container(reply, SD_BUS_TYPE_DICT_ENTRY, "oa{sa{sv}}")) > 0) {
            BluezDevice device;
            device.objectPath = readString(reply, SD_BUS_TYPE_OBJECT_PATH);
            bool isDevice = false;
            bool keep = false;
            check(sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "{sa{sv}}"));
            while (check(sd_bus_message_enter_container(reply, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}")) > 0) {
                // Only the first Device1 interface of an object is read; a repeat is skipped so it
                // cannot overwrite the fields already read.
                if (readString(reply, SD_BUS_TYPE_STRING) == "org.bluez.Device1" && !isDevice) {
                    isDevice = true;
                    keep = readDevice(reply, device);
                } else {
                    check(sd_bus_message_skip(reply, "a{sv}"));
                }
                check(sd_bus_message_exit_container(reply));
            }
            // Leaves the interface array and then the object's dict entry, in that order, before
            // the next object.
            check(sd_bus_message_exit_container(reply));
            check(sd_bus_message_exit_container(reply));
            if (isDevice && keep) {
                devices.push_back(std::move(device));
            }
        }
        check(sd_bus_message_exit_container(reply));
    } catch (const BrokenReply&) {
        // A break anywhere discards devices already collected, so callers get a whole reply or
        // nothing.
        return {};
    }
    // The reply's dictionary order is BlueZ's; by path, the list reads the same on every call.
    std::sort(devices.begin(), devices.end(),
              [](const BluezDevice& a, const BluezDevice& b) { return a.objectPath < b.objectPath; });
    return devices;
}

} // namespace hx::platform::detail
