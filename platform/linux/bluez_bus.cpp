// Asking BlueZ for its objects over D-Bus, within a time limit: the call and everything before it
// (connecting, authenticating, the bus's Hello) share one deadline, so a bus or a BlueZ that does
// not answer costs at most the time-out.
#include <systemd/sd-bus.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "bluez_devices.h"
#include "bluez_reply.h"
#include "hx/platform/system.h"

namespace hx::platform::detail {

namespace {

struct BusClose {
    void operator()(sd_bus* bus) const {
        sd_bus_close(bus);
        sd_bus_unref(bus);
    }
};
struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using BusPtr = std::unique_ptr<sd_bus, BusClose>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;

struct PendingCall {
    MessagePtr reply;
    bool failed = false;
};

int onReply(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    auto* pending = static_cast<PendingCall*>(userdata);
    if (sd_bus_message_is_method_error(m, nullptr)) {
        pending->failed = true; // BlueZ is not on the bus, or refused
    } else {
        pending->reply.reset(sd_bus_message_ref(m));
    }
    return 0;
}

uint64_t micros(std::chrono::steady_clock::duration d) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    return us > 0 ? static_cast<uint64_t>(us) : 0;
}

} // namespace

std::string systemBusAddress() {
    if (auto address = environmentValue("DBUS_SYSTEM_BUS_ADDRESS"); address && !address->empty()) {
        return *address;
    }
    return "unix:path=/run/dbus/system_bus_socket";
}

std::vector<BluezDevice> readBluezDevices(const std::string& busAddress, Millis timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0) {
        return {};
    }
    BusPtr bus(raw);
    if (sd_bus_set_address(raw, busAddress.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
        sd_bus_start(raw) < 0) {
        return {};
    }
    sd_bus_message* rawCall = nullptr;
    if (sd_bus_message_new_method_call(raw, &rawCall, "org.bluez", "/", "org.freedesktop.DBus.ObjectManager",
                                       "GetManagedObjects") < 0) {
        return {};
    }
    const MessagePtr call(rawCall);
    PendingCall pending;
    sd_bus_slot* rawSlot = nullptr;
    if (sd_bus_call_async(raw, &rawSlot, rawCall, onReply, &pending, micros(timeout)) < 0) {
        return {};
    }
    // Dropped before the bus, so the callback can never run after we return.
    const SlotPtr slot(rawSlot);
    while (!pending.reply && !pending.failed) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return {};
        }
        int r = sd_bus_process(raw, nullptr);
        if (r < 0) {
            return {};
        }
        if (r > 0) {
            continue; // more may be ready at once
        }
        r = sd_bus_wait(raw, micros(left));
        if (r < 0 && r != -EINTR) {
            return {};
        }
    }
    if (pending.failed) {
        return {};
    }
    return parseManagedObjects(pending.reply.get());
}

} // namespace hx::platform::detail
