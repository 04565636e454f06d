// The single-pass readers and the integer time stamps must give what the general readers and
// the double arithmetic give: the same frame for every line the fast path takes, and the same
// bytes from a writer whichever form the time stamp has.

#include "asc_format.h"
#include "busmaster_format.h"
#include "conversion_table.h"
#include "log_files.h"
#include "text_conversion.h"
#include "varkel_format.h"
#include "x15_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <tuple>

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
// Writers of elapsed time (BUSMASTER, x15) take the difference from the first frame in
// integers: the same digits as the rounded difference of the doubles, header and footer too.
TEST(FastPath, WritersPrintExactAndDoubleTimeStampsAlike) {
    std::mt19937_64 rng(11);
    std::vector<uint64_t> micros = {0,
                                    5,
                                    15,
                                    25,
                                    35,
                                    45,
                                    1234565,
                                    999999999999995,
                                    999999999999999,
                                    kExactMicrosLimit - 1,
                                    kExactMicrosLimit - 5};
    for (int i = 0; i < 5000; ++i) {
        micros.push_back(rng() % kExactMicrosLimit);
        micros.push_back((rng() % 100000000000) * 10 + 5);
        micros.push_back((rng() % 10000000000) * 100 + 50); // half of a 100 us unit
    }
    VarkelWriter varkel;
    AscWriter asc;
    BusmasterWriter busmaster;
    X15Writer x15;
    LogWriter* writers[] = {&varkel, &asc, &busmaster, &x15};
    const auto render = [](LogWriter& writer, const FrameRecord& first, const FrameRecord& frame) {
        OutputContext context;
        context.start = RecordingTime{2024, 6, 1, 7, 9, 15, 0};
        context.note(first);
        context.note(frame);
        OutputFile out;
        out.openMemory();
        writer.writeFrame(out, frame, context);
        writer.writeHeader(out, context);
        writer.writeFooter(out, context);
        return std::string(out.text());
    };
    const auto asDouble = [](FrameRecord f) {
        f.exactMicros = false;
        f.time = static_cast<double>(f.micros) / 1e6;
        return f;
    };
    for (const uint64_t m : micros) {
        FrameRecord exact = randomFrame(rng);
        exact.micros = m;
        // The first frame: the same time, one just before, an arbitrary earlier or later one.
        FrameRecord first = exact;
        const uint64_t firsts[] = {m, m > 0 ? m - 1 : 0, m > 0 ? rng() % m : 0, rng() % kExactMicrosLimit};
        first.micros = firsts[rng() % 4];
        for (LogWriter* writer : writers) {
            ASSERT_EQ(render(*writer, first, exact), render(*writer, asDouble(first), asDouble(exact)))
                << m << " from " << first.micros;
        }
    }
}

struct Outcome {
    int code;
    std::vector<int> progress;
    std::string output; // empty when no output was left
};

void recordProgress(int percent, void* user) {
    static_cast<std::vector<int>*>(user)->push_back(percent);
}

Outcome convertWith(int type, const std::string& input, const std::string& output, bool threads) {
    Outcome o;
    o.code = convertTextLog(*findConversion(type), input.c_str(), output.c_str(), recordProgress, &o.progress,
                            threads);
    if (test::exists(output)) {
        o.output = test::readFile(output);
        std::filesystem::remove(output);
    }
    return o;
}

// A large log is converted two blocks at a time on two threads: the output, the result and the
// progress reports are those of the line loop, wherever in the file a trigger, an irregular
// line, the end marker or a failure falls.
TEST(FastPath, TwoThreadsConvertAsOneDoes) {
    std::mt19937_64 rng(5);
    std::vector<std::string> varkel;
    std::vector<std::string> asc;
    for (int i = 0; i < 40000; ++i) {
        FrameRecord f = randomFrame(rng);
        f.micros = static_cast<uint64_t>(i) * 1230;
        std::string v = render(writeVarkel, f);
        std::string a = render(writeAsc, f);
        v.pop_back();
        a.pop_back();
        switch (i % 997) {
        case 13: // a layout only the general reader takes
            v = "Chan  " + v.substr(5);
            a = "  " + a;
            break;
        case 14:
            v += "\r";
            a += "\r";
            break;
        case 15:
            v = "Trigger  7";
            a = "// comment";
            break;
        case 16:
            v = a = "";
            break;
        }
        varkel.push_back(v);
        asc.push_back(a);
    }
    const struct {
        const char* name;
        size_t at; // line to replace
        std::string varkelLine, ascLine;
    } cases[] = {
        {"whole log", 0, varkel[0], asc[0]},
        {"end marker in a later block", 31000, "End of log file", "End TriggerBlock"},
        {"malformed line in a later block", 29999, "Chan 1  5  Qx  07 e8   01", "0.1 x 7E8 Rx d 1 00"},
        {"oversized frame in the last block", 39990, "Chan 1  5  Rx  07 e8   1 2 3 4 5 6 7 8 9",
         "0.1 1 7E8 Rx d 9 1 2 3 4 5 6 7 8 9"},
        {"overlong line", 25000, std::string(5000, 'C'), std::string(5000, '1')},
        {"line longer than a block", 20000, std::string(600000, 'C'), std::string(600000, '1')},
        {"malformed line in the first block", 3, "Chan 1  5  Qx  07 e8   01", "0.1 x 7E8 Rx d 1 00"},
    };
    test::TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = varkel;
        auto a = asc;
        v[c.at] = c.varkelLine;
        a[c.at] = c.ascLine;
        test::writeFile(folder / "in.log", test::varkelLog(v));
        test::writeFile(folder / "in.asc", test::ascLog(a));
        for (const auto& [type, in, out] :
             {std::tuple{1, "in.log", "out.asc"}, std::tuple{4, "in.asc", "out.log"}}) {
            SCOPED_TRACE(type);
            const Outcome one = convertWith(type, folder / in, folder / out, false);
            const Outcome two = convertWith(type, folder / in, folder / out, true);
            EXPECT_EQ(two.code, one.code);
            EXPECT_EQ(two.progress, one.progress);
            EXPECT_TRUE(two.output == one.output);
            EXPECT_EQ(one.code == LT_OK, !one.output.empty());
            EXPECT_EQ(folder.files().size(), 2u);
        }
    }
}

} // namespace
} // namespace hx::lt
