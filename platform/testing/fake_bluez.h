#pragma once
// Test doubles for the BlueZ device source: a private message bus and an org.bluez service on it
// that answers GetManagedObjects with whatever objects a test gives it, well-formed or not.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace hx::platform::testing {

// One property value, sent as a variant of its own D-Bus type: s, b, u, i or as.
using FakeValue = std::variant<std::string, bool, uint32_t, int32_t, std::vector<std::string>>;

struct FakeInterface {
    std::string name;
    std::vector<std::pair<std::string, FakeValue>> properties;
};

struct FakeObject {
    std::string path;
    std::vector<FakeInterface> interfaces;
};

// A dbus-daemon of our own, ended with this object; its socket lives in socketDir, so that goes
// with the caller's temporary folder even though the daemon is killed.
class PrivateBus {
public:
    explicit PrivateBus(const std::string& socketDir);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    // The bus's address, empty when the daemon could not be started.
    const std::string& address() const { return address_; }

private:
    int pid_ = -1;
    std::string address_;
};

// "org.bluez" on the bus at busAddress, served from a thread of its own until destroyed. A silent
// one takes the call and never answers, as a hung BlueZ would.
class FakeBluez {
public:
    FakeBluez(const std::string& busAddress, std::vector<FakeObject> objects, bool silent = false);
    ~FakeBluez();
    FakeBluez(const FakeBluez&) = delete;
    FakeBluez& operator=(const FakeBluez&) = delete;
    // True once the name is ours and calls are served.
    bool ready() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace hx::platform::testing
