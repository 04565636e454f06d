#pragma once

#include "line_reader.h"
#include "log_format.h"
#include "output_file.h"
#include "progress.h"
#include "result_code.h"
#include "text_scan.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace hx::lt {

// The frame loop over blocks of whole lines, two blocks at a time: the calling thread converts
// one while a helper converts the next, each into memory; the calling thread then writes both
// in file order. Sound where every output line depends only on its own input line (formats with
// absolute time stamps): a block owns the lines that start in it, and the first failure in file
// order ends the conversion with the same code and the same progress reports as the line loop.
namespace blocks {

// Small enough that the memory of both blocks is set up in a few hundred pages (each first
// touch of a page costs), large enough that handing blocks over is rare.
inline constexpr size_t kBlockSize = 1 << 17;
// The caller's thread also reads the input and writes the output: it converts the smaller share.
inline constexpr size_t kOwnBlockSize = kBlockSize / 2;

struct Block {
    // Whole lines (the last one lacks its line feed only at the end), then scan::kPadding NULs:
    // each line is followed by readable bytes that end it, as the padded parsers need.
    std::vector<char> text;
    size_t size = 0;
    uint64_t start = 0; // file position of text[0]
    OutputFile out;
    int code = LT_OK;        // LT_OK, kEndOfInput (nothing after this block counts) or a failure
    uint64_t handledEnd = 0; // file position after the last line handled (frame, trigger, skip)
};

// Cuts the rest of the input into blocks of whole lines.
class BlockSource {
public:
    explicit BlockSource(LineReader& input) : input_(input) {}

    // Up to `size` (at most kBlockSize) more bytes; false on a read error; an empty block at
    // the end of the input.
    bool next(Block& block, size_t size) {
        block.text.reserve(kBlockSize + LineReader::kMaxLine + 2 + scan::kPadding);
        block.text.resize(size + carry_.size() + scan::kPadding);
        std::memcpy(block.text.data(), carry_.data(), carry_.size());
        block.start = input_.position() - carry_.size();
        size_t got = 0;
        if (!input_.readRaw(block.text.data() + carry_.size(), size, got)) {
            return false;
        }
        const size_t total = carry_.size() + got;
        carry_.clear();
        if (got < size) {
            block.size = total; // the end of the input: every line is whole
            std::memset(block.text.data() + total, 0, scan::kPadding);
            return true;
        }
        const void* lastFeed = memrchr(block.text.data(), total);
        // No line feed in a whole block: a line far longer than any accepted; the block's
        // owner reports it as the line loop would.
        block.size = lastFeed != nullptr
                         ? static_cast<size_t>(static_cast<const char*>(lastFeed) - block.text.data()) + 1
                         : total;
        carry_.assign(block.text.data() + block.size, total - block.size);
        std::memset(block.text.data() + block.size, 0, scan::kPadding);
        return true;
    }

private:
    static const void* memrchr(const char* text, size_t size) {
        for (size_t i = size; i > 0; --i) {
            if (text[i - 1] == '\n') {
                return text + i - 1;
            }
        }
        return nullptr;
    }

    LineReader& input_;
    std::string carry_;
};

// Converts `block` into `into`: the block's own memory output, or the output file itself for
// the first block of a pair, whose lines come first.
template <typename Reader, typename Writer>
void convertBlock(Reader& reader, Writer& writer, std::string_view triggerText, Block& block,
                  OutputFile& into) {
    block.code = LT_OK;
    block.handledEnd = block.start;
    const OutputContext context;
    FrameRecord frame;
    const char* p = block.text.data();
    const char* const end = p + block.size;
    while (p < end) {
        const char* feed = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* next = feed != nullptr ? feed + 1 : end;
        size_t length = static_cast<size_t>((feed != nullptr ? feed : end) - p);
        if (length > 0 && p[length - 1] == '\r') {
            --length;
        }
        // Also a block without any line feed: its one line is longer than a block.
        if (length > LineReader::kMaxLine) {
            block.code = LT_MALFORMED_FRAME;
            return;
        }
        int code;
        if constexpr (requires { reader.parsePaddedFrame(p, p + length, frame); }) {
            code = reader.parsePaddedFrame(p, p + length, frame);
        } else {
            code = reader.parseFrame(std::string_view(p, length), frame);
        }
        if (code == LT_OK) {
            writer.writeFrame(into, frame, context);
        } else if (code == kTrigger) {
            if (!triggerText.empty()) {
                writer.writeComment(into, triggerText);
            }
        } else if (code != kSkipLine) {
            block.code = code; // kEndOfInput or a failure
            return;
        }
        block.handledEnd = block.start + static_cast<uint64_t>(next - block.text.data());
        p = next;
    }
}

// The progress reports the line loop gives for the lines of `block` it handled: after the
// first line that ends more than a fifth beyond the last report.
inline void reportProgress(const Block& block, Progress& progress) {
    while (!progress.done()) {
        const uint64_t threshold = progress.nextPosition();
        if (threshold > block.handledEnd) {
            return;
        }
        const size_t from = threshold > block.start ? static_cast<size_t>(threshold - 1 - block.start) : 0;
        const void* feed = std::memchr(block.text.data() + from, '\n', block.size - from);
        const uint64_t lineEnd =
            feed != nullptr
                ? block.start + static_cast<uint64_t>(static_cast<const char*>(feed) - block.text.data()) + 1
                : block.start + block.size;
        progress.update(lineEnd);
    }
}

// A helper thread that converts one block at a time on request.
template <typename Reader, typename Writer> class BlockHelper {
public:
    BlockHelper(std::string_view triggerText) : triggerText_(triggerText) {}
    ~BlockHelper() {
        if (thread_.joinable()) {
            {
                std::lock_guard guard(lock_);
                quit_ = true;
            }
            changed_.notify_all();
            thread_.join();
        }
    }
    BlockHelper(const BlockHelper&) = delete;
    BlockHelper& operator=(const BlockHelper&) = delete;

    bool start() {
        try {
            thread_ = std::thread([this] { run(); });
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }
    void convert(Block& block) {
        {
            std::lock_guard guard(lock_);
            block_ = &block;
        }
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [this] { return block_ == nullptr; });
    }

private:
    void run() {
        Reader reader;
        Writer writer;
        std::unique_lock guard(lock_);
        while (true) {
            changed_.wait(guard, [this] { return block_ != nullptr || quit_; });
            if (quit_) {
                return;
            }
            Block* block = block_;
            guard.unlock();
            try {
                // Every output line is at most a few times its input line; pages of the
                // memory are touched only as far as they are written.
                block->out.openMemory(4 * kBlockSize);
                convertBlock(reader, writer, triggerText_, *block, block->out);
            } catch (const std::bad_alloc&) {
                block->code = LT_MALFORMED_FRAME; // what a conversion out of memory returns
            }
            guard.lock();
            block_ = nullptr;
            changed_.notify_all();
        }
    }

    std::string_view triggerText_;
    std::mutex lock_;
    std::condition_variable changed_;
    Block* block_ = nullptr;
    bool quit_ = false;
    std::thread thread_;
};

// Runs the frame loop over what is left of `input` (the header is already written): the
// result, or -1 when no helper thread could be started and nothing was read.
//
// Each round hands one block to the caller's thread, which converts it straight into the
// output, and the next block in the file to the helper, which converts it into memory. That
// memory is written out during the next round, while the helper converts again. The caller's
// thread reads the next round's two blocks before it waits for the helper, so that the helper
// starts on its next block as soon as the round ends. Blocks alternate between two sets: one
// is converted while the other is read, written or reported.
template <typename Reader, typename Writer>
int convertInBlocks(LineReader& input, std::string_view triggerText, OutputFile& out, Progress& progress) {
    // Before the helper, which may still be converting one when it ends.
    Block ownBlocks[2];
    Block helperBlocks[2];
    BlockHelper<Reader, Writer> helper(triggerText);
    if (!helper.start()) {
        return -1;
    }
    BlockSource source(input);
    Reader reader;
    Writer writer;
    Block* pending = nullptr; // the helper's block of the last round, converted, not yet written
    const auto writePending = [&] {
        if (pending != nullptr) {
            out.put(pending->out.text());
            pending = nullptr;
        }
        return out.good();
    };
    // A round's blocks and whether they could be read.
    struct Round {
        Block* own;
        Block* helper;
        bool readOwn;
        bool readHelper;
    };
    const auto readRound = [&](Block& own, Block& helperBlock) {
        Round round{&own, &helperBlock, source.next(own, kOwnBlockSize), false};
        round.readHelper = round.readOwn && own.size > 0 && source.next(helperBlock, kBlockSize);
        return round;
    };
    Round round = readRound(ownBlocks[0], helperBlocks[0]);
    int set = 0;
    while (true) {
        Block& own = *round.own;
        if (!round.readOwn) {
            return LT_MALFORMED_FRAME;
        }
        if (own.size == 0) {
            return writePending() ? LT_OK : LT_FRAME_WRITE_FAILED;
        }
        Block& helperBlock = *round.helper;
        const bool second = round.readHelper && helperBlock.size > 0;
        if (second) {
            helper.convert(helperBlock);
        }
        // The last round's helper block precedes this round's blocks in the file.
        if (!writePending()) {
            helper.wait();
            return LT_FRAME_WRITE_FAILED;
        }
        convertBlock(reader, writer, triggerText, own, out);
        // The next round's blocks follow this round's; read only when this round may go on.
        set = 1 - set;
        Round next{};
        const bool goOn = second && own.code == LT_OK;
        if (goOn) {
            next = readRound(ownBlocks[set], helperBlocks[set]);
        }
        helper.wait();
        reportProgress(own, progress);
        if (own.code != LT_OK && own.code != kEndOfInput) {
            return own.code;
        }
        if (!out.good()) {
            return LT_FRAME_WRITE_FAILED;
        }
        if (own.code == kEndOfInput) {
            return LT_OK;
        }
        if (!round.readHelper) {
            return LT_MALFORMED_FRAME; // the input could not be read on
        }
        if (!second) {
            return LT_OK;
        }
        reportProgress(helperBlock, progress);
        if (helperBlock.code != LT_OK && helperBlock.code != kEndOfInput) {
            return helperBlock.code;
        }
        pending = &helperBlock;
        if (helperBlock.code == kEndOfInput) {
            return writePending() ? LT_OK : LT_FRAME_WRITE_FAILED;
        }
        round = next;
    }
}

} // namespace blocks
} // namespace hx::lt
