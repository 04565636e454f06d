#pragma once
// Reading the engine's journal from a test: the file named by HX_ENGINE_JOURNAL (the engine in the
// router server appends to it while it runs) or the entries of an in-process hx::engine::Engine.
//
//   EngineJournal journal(folder / "journal.txt");
//   ... run the stack ...
//   auto open = journal.waitFor(JournalMatch::rx(wire::cmd::kServerOpen), 5s);
//   ASSERT_TRUE(open);
//   EXPECT_EQ(open->data(), (wire::Bytes{13, 0, 1}));
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hx/engine/journal.h"

namespace hx::test {

using engine::JournalDirection;
using engine::JournalEntry;

// One line of the journal file; nullopt when it is not a journal line.
std::optional<JournalEntry> parseJournalLine(std::string_view line);

// What an entry must be to match; unset fields match anything.
struct JournalMatch {
    std::optional<JournalDirection> direction;
    std::optional<uint8_t> code;
    std::optional<uint8_t> controlCode; // system-manager requests and replies only
    std::optional<std::string> link;    // exactly, e.g. "router" or "vni:USB0"

    static JournalMatch rx(uint8_t code) { return {JournalDirection::Received, code, {}, {}}; }
    static JournalMatch tx(uint8_t code) { return {JournalDirection::Sent, code, {}, {}}; }
    // A system-manager request with this control code, received by the engine.
    static JournalMatch rxControl(uint8_t control);
    static JournalMatch txControl(uint8_t control);
    JournalMatch on(std::string_view linkName) const;

    bool operator()(const JournalEntry& e) const;
};

std::vector<JournalEntry> select(const std::vector<JournalEntry>& entries, const JournalMatch& match);

// The journal file of an engine in another process. Only whole lines are read: the line the engine
// is writing at that moment is read next time. A line that does not parse fails the test.
class EngineJournal {
public:
    explicit EngineJournal(std::filesystem::path file);

    const std::filesystem::path& file() const { return file_; }
    // Every entry so far.
    std::vector<JournalEntry> entries() const;
    std::vector<JournalEntry> select(const JournalMatch& match) const;
    // Entries from this index on (indexes count from the first line of the file).
    std::vector<JournalEntry> since(size_t index) const;
    size_t size() const;
    // The first entry with index `from` or later that matches, re-reading the file until it comes
    // or `bound` has passed.
    std::optional<JournalEntry> waitFor(const std::function<bool(const JournalEntry&)>& match,
                                        std::chrono::milliseconds bound, size_t from = 0) const;

private:
    void refresh() const;

    std::filesystem::path file_;
    mutable std::vector<JournalEntry> entries_;
    mutable std::uintmax_t consumed_ = 0; // bytes of whole lines read so far
    mutable size_t lineNumber_ = 0;
};

} // namespace hx::test
