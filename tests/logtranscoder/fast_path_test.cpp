// The single-pass readers and the integer time stamps must give what the general readers and
// the double arithmetic give: the same frame for every line the fast path takes, and the same
// bytes from a writer whichever form the time stamp has.

#include "asc_format.h"
#include "log_files.h"
#include "varkel_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <string>

namespace hx::lt {
namespace {

using FastParse = bool (*)(std::string_view, FrameRecord&);
using GeneralParse = int (*)(std::string_view, FrameRecord&);

std::string render(void (*write)(OutputFile&, const FrameRecord&), const FrameRecord& frame) {
    OutputFile out;
    out.openMemory();
    write(out, frame);
    return std::string(out.text());
}

void writeVarkel(OutputFile& out, const FrameRecord& frame) {
    VarkelWriter().writeFrame(out, frame, OutputContext{});
}
void writeAsc(OutputFile& out, const FrameRecord& frame) {
    AscWriter().writeFrame(out, frame, OutputContext{});
}

FrameRecord randomFrame(std::mt19937_64& rng) {
    FrameRecord f;
    const uint64_t spans[] = {100, 100000, 1000000000, 100000000000, kExactMicrosLimit};
    f.micros = rng() % spans[rng() % 5];
    f.exactMicros = true;
    f.channel = static_cast<uint32_t>(rng() % 3 == 0 ? rng() % 0x80000000 : rng() % 4);
    f.kind = rng() % 2 ? IdKind::Extended : IdKind::Standard;
    f.identifier = static_cast<uint32_t>(rng() & (f.kind == IdKind::Extended ? 0x1FFFFFFF : 0x7FF));
    f.direction = rng() % 2 ? Direction::Rx : Direction::Tx;
    f.length = static_cast<uint8_t>(rng() % 9);
    for (auto& b : f.data) {
        b = static_cast<uint8_t>(rng());
    }
    return f;
}

// One small edit of a line: a character replaced, inserted or removed.
std::string mutate(std::string line, std::mt19937_64& rng) {
    static const std::string alphabet = " \t0123456789abcdefABCDEFxXRTd.-+gChan";
    const size_t at = line.empty() ? 0 : rng() % line.size();
    const char c = alphabet[rng() % alphabet.size()];
    switch (rng() % 3) {
    case 0:
        if (!line.empty()) {
            line[at] = c;
        }
        break;
    case 1:
        line.insert(line.begin() + static_cast<std::ptrdiff_t>(at), c);
        break;
    default:
        if (!line.empty()) {
            line.erase(at, 1);
        }
        break;
    }
    return line;
}

struct Format {
    const char* name;
    void (*write)(OutputFile&, const FrameRecord&);
    FastParse fast;
    GeneralParse general;
};

const Format kFormats[] = {
    {"Varkel", writeVarkel, parseStandardVarkelFrame, parseVarkelFrameGeneral},
    {"ASC", writeAsc, parseStandardAscFrame, parseAscFrameGeneral},
};

// Every line a writer prints takes the fast path, and so do many slightly edited ones; each
// gives exactly the frame the general reader gives, time stamp to the last bit.
TEST(FastPath, ReadsEveryLineItTakesAsTheGeneralReaderDoes) {
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.name);
        std::mt19937_64 rng(7);
        int fastTaken = 0;
        for (int i = 0; i < 3000; ++i) {
            FrameRecord written = randomFrame(rng);
            if (format.write == writeVarkel) {
                written.micros -= written.micros % 10; // Varkel time stamps are 10 us units
            }
            std::string line = render(format.write, written);
            line.pop_back(); // the line feed
            for (int edit = 0; edit < 4; ++edit) {
                SCOPED_TRACE(line);
                FrameRecord fast;
                FrameRecord general;
                const bool took = format.fast(line, fast);
                const int code = format.general(line, general);
                if (edit == 0) {
                    EXPECT_TRUE(took);
                }
                if (took) {
                    ++fastTaken;
                    ASSERT_EQ(code, LT_OK);
                    EXPECT_EQ(std::bit_cast<uint64_t>(fast.seconds()),
                              std::bit_cast<uint64_t>(general.seconds()));
                    EXPECT_EQ(fast.channel, general.channel);
                    EXPECT_EQ(fast.identifier, general.identifier);
                    EXPECT_EQ(fast.kind, general.kind);
                    EXPECT_EQ(fast.direction, general.direction);
                    ASSERT_EQ(fast.length, general.length);
                    EXPECT_EQ(std::memcmp(fast.data, general.data, fast.length), 0);
                }
                line = mutate(line, rng);
            }
        }
        EXPECT_GT(fastTaken, 3000);
    }
}

// A writer given exact microseconds prints what it prints for the double of the same time,
// including the half-unit time stamps that only the double decides and the largest exact ones.
TEST(FastPath, WritersPrintExactAndDoubleTimeStampsAlike) {
    std::mt19937_64 rng(11);
    std::vector<uint64_t> micros = {
        0, 5, 15, 25, 35, 45, 1234565, 999999999999995, kExactMicrosLimit - 1, kExactMicrosLimit - 5};
    for (int i = 0; i < 5000; ++i) {
        micros.push_back(rng() % kExactMicrosLimit);
        micros.push_back((rng() % 100000000000) * 10 + 5);
    }
    for (const uint64_t m : micros) {
        FrameRecord exact = randomFrame(rng);
        exact.micros = m;
        FrameRecord viaDouble = exact;
        viaDouble.exactMicros = false;
        viaDouble.time = static_cast<double>(m) / 1e6;
        for (auto* write : {writeVarkel, writeAsc}) {
            ASSERT_EQ(render(write, exact), render(write, viaDouble)) << m;
        }
    }
}

} // namespace
} // namespace hx::lt
