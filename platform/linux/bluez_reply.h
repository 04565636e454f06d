#pragma once
// Reading the answer of org.freedesktop.DBus.ObjectManager.GetManagedObjects.
#include <vector>

#include "bluez_devices.h"

struct sd_bus_message;

namespace hx::platform::detail {

// The org.bluez.Device1 objects of a GetManagedObjects reply, by object path. An object with a
// property of an unexpected type or without a well-formed Address is left out; a reply that is
// not of the ObjectManager's shape yields nothing.
std::vector<BluezDevice> parseManagedObjects(sd_bus_message* reply);

} // namespace hx::platform::detail
