#include "journal.h"

#include "hx/platform/open_file.h"
#include "hx/wire/frame.h"

namespace hx::engine {

namespace {

constexpr char kHex[] = "0123456789abcdef";
// One line is written whole: the longest frame as hex fits with room to spare.
constexpr size_t kFileBuffer = 4 * wire::kMaxFramePayload;

void putHexByte(std::string& out, uint8_t b) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
}

// Link names hold port names, which may hold blanks: every byte outside '!'..'~', and '%' itself,
// is written as %hh so that the fields of a line stay separated by single blanks.
void putLink(std::string& out, std::string_view link) {
    for (const char c : link) {
        const auto b = static_cast<uint8_t>(c);
        if (b > ' ' && b <= '~' && c != '%') {
            out.push_back(c);
        } else {
            out.push_back('%');
            putHexByte(out, b);
        }
    }
}

} // namespace

std::string formatJournalLine(const JournalEntry& entry) {
    std::string line;
    line.reserve(entry.link.size() + 16 + 2 * entry.bytes.size() + entry.note.size());
    putLink(line, entry.link);
    line += entry.direction == JournalDirection::Received ? " rx " : " tx ";
    putHexByte(line, entry.code);
    line.push_back(' ');
    if (entry.bytes.empty()) {
        line.push_back('-');
    }
    for (const uint8_t b : entry.bytes) {
        putHexByte(line, b);
    }
    if (!entry.note.empty()) {
        line.push_back(' ');
        line += entry.note;
    }
    return line;
}

void Journal::FileCloser::operator()(std::FILE* f) const {
    std::fclose(f);
}

Journal::Journal(const std::optional<std::filesystem::path>& file, bool memory) : memory_(memory) {
    if (!file) {
        return;
    }
    file_.reset(platform::openFile(*file, "a"));
    fileOk_ = file_ != nullptr;
    if (file_) {
        std::setvbuf(file_.get(), nullptr, _IOFBF, kFileBuffer);
    }
}

Journal::~Journal() = default;

void Journal::record(std::string_view link, JournalDirection direction, uint8_t code, wire::ByteView payload,
                     std::string_view note) {
    JournalEntry entry{std::string(link), direction, code, wire::Bytes(payload.begin(), payload.end()),
                       std::string(note)};
    std::lock_guard lock(mutex_);
    if (file_) {
        // Appended and flushed as one write, so a reader never sees half a line unless it reads
        // while the write is under way (a line without its line feed is not finished yet).
        std::string line = formatJournalLine(entry);
        line.push_back('\n');
        std::fwrite(line.data(), 1, line.size(), file_.get());
        std::fflush(file_.get());
    }
    if (!memory_) {
        return;
    }
    entries_.push_back(std::move(entry));
    if (entries_.size() > kMemoryEntries) {
        entries_.pop_front();
        ++dropped_;
    }
    added_.notify_all();
}

void Journal::recordFrame(std::string_view link, JournalDirection direction, wire::ByteView frame,
                          std::string_view note) {
    const auto header = wire::parseFrameHeader(frame);
    if (!header || frame.size() < header->frameSize()) {
        return;
    }
    const auto payload = frame.subspan(wire::kFrameHeaderSize, header->length);
    // Router-link entries carry the frame type as their code, VNI entries the message's code.
    const bool router = link == kRouterJournalLink;
    const uint8_t code = router ? header->type : payload.empty() ? uint8_t{0} : payload[0];
    record(link, direction, code, payload, note);
}

std::vector<JournalEntry> Journal::entries() const {
    std::lock_guard lock(mutex_);
    return {entries_.begin(), entries_.end()};
}

size_t Journal::recorded() const {
    std::lock_guard lock(mutex_);
    return dropped_ + entries_.size();
}

std::optional<JournalEntry> Journal::waitFor(const std::function<bool(const JournalEntry&)>& match,
                                             std::chrono::milliseconds bound, size_t from) const {
    const auto until = std::chrono::steady_clock::now() + bound;
    std::unique_lock lock(mutex_);
    size_t next = std::max(from, dropped_);
    for (;;) {
        for (; next < dropped_ + entries_.size(); ++next) {
            if (match(entries_[next - dropped_])) {
                return entries_[next - dropped_];
            }
        }
        if (added_.wait_until(lock, until) == std::cv_status::timeout && next == dropped_ + entries_.size()) {
            return std::nullopt;
        }
        next = std::max(next, dropped_);
    }
}

} // namespace hx::engine
