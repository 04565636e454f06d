#pragma once
// The router engine stand-in: a simulated device world behind the router link and the VNI links.
// The shared library VNI_Relay_Core runs one of these while it is loaded; tests run it in-process.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "hx/engine/device_state.h"
#include "hx/engine/journal.h"
#include "hx/engine/scenario.h"

namespace hx::engine {

struct EngineOptions {
    // Where the journal is appended (see journal.h); none: kept in memory only.
    std::optional<std::filesystem::path> journalFile;
    // Keep the entries in memory for journal() and waitForJournal(). Off, and without a file, the
    // engine journals nothing, which keeps a loaded bus cheap.
    bool memoryJournal = true;

    // HX_ENGINE_JOURNAL names the journal file when set and not empty.
    static EngineOptions fromEnvironment();
};

class Engine {
public:
    explicit Engine(Scenario scenario, EngineOptions options = EngineOptions::fromEnvironment());
    ~Engine(); // stops
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Listens on 127.0.0.1:routerPort (0: a free port) and serves; false when the port cannot be
    // had or the engine was started before.
    bool start(uint16_t routerPort);
    uint16_t routerPort() const;
    // Closes every connection and joins every thread; idempotent.
    void stop();

    // What the device with this port name remembers (nullopt: no such device).
    std::optional<DeviceState> deviceState(std::string_view port) const;

    // What the engine received and sent so far, oldest first (the newest 100000 entries).
    std::vector<JournalEntry> journal() const;
    // How many entries were recorded so far: the index the next one will have.
    size_t journalSize() const;
    // The first entry with index `from` or later that matches, waiting at most `bound` for it.
    std::optional<JournalEntry> waitForJournal(const std::function<bool(const JournalEntry&)>& match,
                                               std::chrono::milliseconds bound, size_t from = 0) const;
    // False when a journal file was named and cannot be opened for appending.
    bool journalFileOk() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace hx::engine
