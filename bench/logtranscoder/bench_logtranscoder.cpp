// Converts a generated log of many frames through every conversion type and prints frames/s and
// MB/s next to two references on the same input: `wc -l` (the floor for any pass over the
// lines) and python-can reading the ASC file.
//
//   bench_logtranscoder [frames (default 1000000)] [--no-python]
//   bench_logtranscoder [frames] --generate FOLDER   writes the inputs (in.log, in.csv, run.log's
//                                                    channel files) into FOLDER and stops

#include "hx/logtranscoder/log_transcoder.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One generated frame; all 8 data bytes are random, but each writer emits only the first `length`
// of them.
struct Frame {
    uint64_t units; // 10 us
    unsigned channel;
    uint32_t id;
    bool extended;
    bool rx;
    unsigned length;
    uint8_t data[8];
};

std::vector<Frame> makeFrames(size_t count) {
    // A fixed seed makes every run and every --generate produce the same frames.
    std::mt19937 rng(12345);
    std::vector<Frame> frames(count);
    uint64_t units = 0;
    for (auto& f : frames) {
        // Timestamps rise strictly, by 1 to 50 units per frame; the channel is 1 or 2, about a
        // quarter of ids are extended, about two thirds of frames are Rx, and the length is 0 to
        // 8.
        units += 1 + rng() % 50;
        f.units = units;
        f.channel = 1 + rng() % 2;
        f.extended = rng() % 4 == 0;
        // Masked to 29 bits for extended ids and to 11 bits for standard ones.
        f.id = f.extended ? rng() & 0x1FFFFFFF : rng() & 0x7FF;
        f.rx = rng() % 3 != 0;
        f.length = rng() % 9;
        for (auto& b : f.data) {
            b = static_cast<uint8_t>(rng());
        }
    }
    return frames;
}

// Writes a header, one line per frame (channel, raw time in units, direction, id bytes, data
// bytes), and a trailer with no final newline.
void writeVarkel(const std::string& path, const std::vector<Frame>& frames) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::fprintf(out, "Trigger occurred at 9:15:0 on 6/1/2024 (0)\n\nTrigger  0\n");
    for (const auto& f : frames) {
        std::fprintf(out, "Chan %u %10llu  %s  ", f.channel, static_cast<unsigned long long>(f.units),
                     f.rx ? "Rx" : "Tx");
        if (f.extended) {
            std::fprintf(out, "%02x %02x %02x %02x", f.id >> 24, (f.id >> 16) & 0xFF, (f.id >> 8) & 0xFF,
                         f.id & 0xFF);
        } else {
            // A standard id gets two bytes and an extended one gets four; for example, 0x123 is
            // written as "01 23".
            std::fprintf(out, "%02x %02x", (f.id >> 8) & 0xFF, f.id & 0xFF);
        }
        std::fputs("   ", out);
        for (unsigned i = 0; i < f.length; ++i) {
            // Bytes are separated by single spaces with none in front, so a frame of length 0 ends
            // right after the three spaces.
            std::fprintf(out, i ? " %02x" : "%02x", f.data[i]);
        }
        std::fputc('\n', out);
    }
    std::fputs("End of log file", out);
    std::fclose(out);
}

// Writes a comma-separated data log in which the timestamp is in microseconds; 7 units become 70.
void writeDataLog(const std::string& path, const std::vector<Frame>& frames) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::fprintf(out,
                 "Opening Log File. Current time is  9:15:00 AM - 06/01/2024\n\n%-20s, %-10s, %-5s, %-15s, "
                 "%-15s, %-80s\n",
                 "Channel/Pins", "Protocol", "Rx/Tx", "Timestamp (us)", "ID", "Data");
    for (const auto& f : frames) {
        char id[16];
        // The id is always four bytes, even for standard ids; "XX XX XX XX " is 12 characters plus
        // the terminator, which fits in 16.
        std::snprintf(id, sizeof id, "%02X %02X %02X %02X ", f.id >> 24, (f.id >> 16) & 0xFF,
                      (f.id >> 8) & 0xFF, f.id & 0xFF);
        std::string data;
        for (unsigned i = 0; i < f.length; ++i) {
            char b[4];
            // Each data byte is followed by a space; "XX " plus the terminator fits in 4.
            std::snprintf(b, sizeof b, "%02X ", f.data[i]);
            data += b;
        }
        char channel[16];
        std::snprintf(channel, sizeof channel, "Channel %u", f.channel);
        std::fprintf(out, "%-20s, %-10s, %-5s, %-15llu, %-15s, %s\n", channel, "DWCAN", f.rx ? "Rx" : "Tx",
                     static_cast<unsigned long long>(f.units * 10), id, data.c_str());
    }
    std::fclose(out);
}

// Writes the lowest byte first.
void putLe32(std::FILE* out, uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    std::fwrite(b, 1, 4, out);
}

// Two recorder channel files, one per channel, beside "<folder>/run.log".
void writeChannelFiles(const fs::path& folder, const std::vector<Frame>& frames) {
    // Writes runchan01.dat and runchan02.dat; each starts with two little-endian words and a
    // 12-byte header, which holds the channel number, then 'c' 'a' 'n', then zeros.
    for (unsigned channel = 1; channel <= 2; ++channel) {
        const std::string path = (folder / ("runchan0" + std::to_string(channel) + ".dat")).string();
        std::FILE* out = std::fopen(path.c_str(), "wb");
        putLe32(out, 1717233300);
        putLe32(out, 0);
        const uint8_t header[12] = {static_cast<uint8_t>(channel), 'c', 'a', 'n'};
        std::fwrite(header, 1, sizeof header, out);
        for (const auto& f : frames) {
            if (f.channel != channel) {
                continue;
            }
            // The number of id bytes in the record.
            const unsigned h = f.extended ? 4 : 2;
            // A 16-byte fixed part, up to 4 id bytes and up to 8 data bytes; the bytes not set
            // stay zero.
            uint8_t rec[16 + 4 + 8] = {};
            rec[0] = static_cast<uint8_t>(h);
            rec[3] = static_cast<uint8_t>(f.length);
            rec[5] = f.rx ? 0x40 : 0;
            // The time is cut to 32 bits and stored high byte first in bytes 8 to 11, unlike the
            // little-endian length prefix.
            const uint32_t t = static_cast<uint32_t>(f.units);
            rec[8] = static_cast<uint8_t>(t >> 24);
            rec[9] = static_cast<uint8_t>(t >> 16);
            rec[10] = static_cast<uint8_t>(t >> 8);
            rec[11] = static_cast<uint8_t>(t);
            for (unsigned i = 0; i < h; ++i) {
                // The id is stored high byte first; a standard 0x123 gives 01 23.
                rec[16 + i] = static_cast<uint8_t>(f.id >> (8 * (h - 1 - i)));
            }
            std::memcpy(rec + 16 + h, f.data, f.length);
            // Each record is preceded by its own length; an extended id with 8 data bytes gives 16
            // + 4 + 8 = 28.
            const uint32_t n = 16 + h + f.length;
            putLe32(out, n);
            std::fwrite(rec, 1, n, out);
        }
        std::fclose(out);
    }
}

struct Timing {
    // -1 marks a value that was not measured.
    double wall = -1;
    double cpu = -1; // user + system
};

// Runs a shell command; its CPU time comes from bash's `time`, which counts the children.
Timing timeCommand(const std::string& command, const fs::path& folder) {
    const std::string report = (folder / "time.txt").string();
    // bash writes its `time` report to stderr, which goes into time.txt; the format gives user and
    // system seconds with three decimals.
    const std::string wrapped = "bash -c \"TIMEFORMAT='%3U %3S'; time (" + command + ")\" 2>'" + report + "'";
    Timing t;
    const auto start = std::chrono::steady_clock::now();
    // A command that fails leaves both values at -1.
    if (std::system(wrapped.c_str()) != 0) {
        return t;
    }
    // Wall time includes starting bash.
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::ifstream in(report);
    double user = 0, system = 0;
    // If the report cannot be parsed, cpu stays at -1.
    if (in >> user >> system) {
        t.cpu = user + system;
    }
    return t;
}

uint64_t sizeOf(const fs::path& p) {
    std::error_code ec;
    // A missing file counts as 0 bytes instead of throwing.
    const auto s = fs::file_size(p, ec);
    return ec ? 0 : s;
}

uint64_t channelInputSize(const fs::path& folder) {
    // The channel steps are sized by their two .dat files, since the generator never writes
    // run.log itself.
    return sizeOf(folder / "runchan01.dat") + sizeOf(folder / "runchan02.dat");
}

// Rates are given per CPU second (what the work costs, whatever else the machine runs) and
// per wall-clock second.
void row(const char* what, size_t frames, uint64_t bytes, Timing t) {
    const double f = static_cast<double>(frames);
    const double mb = static_cast<double>(bytes) / 1e6;
    // For example, 1,000,000 frames and 50 MB in 0.5 CPU seconds print 2,000,000 frames/cpu-s and
    // 100 MB/cpu-s.
    std::printf("%-32s %7.3f %7.3f %12.0f %9.1f %12.0f %9.1f\n", what, t.cpu, t.wall, f / t.cpu, mb / t.cpu,
                f / t.wall, mb / t.wall);
}

} // namespace

int main(int argc, char** argv) {
    size_t count = 1000000;
    bool python = true;
    std::string generateOnly;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-python") == 0) {
            python = false;
        } else if (std::strcmp(argv[i], "--generate") == 0 && i + 1 < argc) {
            generateOnly = argv[++i];
        } else {
            // Any argument that is not a flag is taken as the frame count, and a later one
            // overrides an earlier one.
            count = std::strtoull(argv[i], nullptr, 10);
        }
    }
    // Without --generate the folder gets a random name in the temp directory and is removed at the
    // end; with --generate the program returns before that removal, so the folder is kept.
    const fs::path folder =
        !generateOnly.empty()
            ? fs::path(generateOnly)
            : fs::temp_directory_path() / ("bench_logtranscoder_" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);
    const auto path = [&](const char* name) { return (folder / name).string(); };

    std::printf("generating %zu frames in %s\n", count, folder.c_str());
    const auto frames = makeFrames(count);
    writeVarkel(path("in.log"), frames);
    writeDataLog(path("in.csv"), frames);
    writeChannelFiles(folder, frames);
    if (!generateOnly.empty()) {
        return 0;
    }

    struct Step {
        int type;
        const char* name;
        const char* input;
        const char* output;
    };
    // Steps 4 and 5 read the outputs of steps 1 and 3, so they must come after them; steps 6 to 9
    // pass run.log as input, with the channel files beside it.
    const Step steps[] = {
        {1, "1  Varkel -> ASC", "in.log", "out1.asc"},
        {2, "2  Varkel -> BUSMASTER", "in.log", "out2.log"},
        {3, "3  Varkel -> x15 (two passes)", "in.log", "out3.txt"},
        {4, "4  ASC -> Varkel", "out1.asc", "out4.log"},
        {5, "5  x15 -> Varkel", "out3.txt", "out5.log"},
        {6, "6  channel files -> Varkel", "run.log", "out6.log"},
        {7, "7  channel files -> ASC", "run.log", "out7.asc"},
        {8, "8  channel files -> BUSMASTER", "run.log", "out8.log"},
        {9, "9  channel files -> x15", "run.log", "out9.txt"},
        {10, "10 CSV data log -> ASC", "in.csv", "out10.asc"},
    };
    std::printf("\n%-32s %7s %7s %12s %9s %12s %9s\n", "conversion", "cpu s", "wall s", "frames/cpu-s",
                "MB/cpu-s", "frames/s", "MB/s");
    for (const Step& s : steps) {
        const std::string in = path(s.input);
        const uint64_t bytes = s.type >= 6 && s.type <= 9 ? channelInputSize(folder) : sizeOf(in);
        const auto start = std::chrono::steady_clock::now();
        // std::clock gives this process's CPU time, so it counts the work the library does in this
        // process.
        const std::clock_t cpuStart = std::clock();
        const int result = ConvertLogFileFormat(s.type, in.c_str(), path(s.output).c_str(), nullptr, nullptr);
        Timing seconds;
        seconds.cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        seconds.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A failed step prints its result code and gets no row.
        if (result != LT_OK) {
            std::printf("%-34s failed with result %d\n", s.name, result);
            continue;
        }
        row(s.name, count, bytes, seconds);
    }

    std::printf("\nreferences on the same inputs\n");
    // `wc -l` over the two inputs and two of the outputs gives the time of a bare pass over the
    // same bytes.
    for (const char* name : {"in.log", "out1.asc", "out3.txt", "in.csv"}) {
        const std::string in = path(name);
        const Timing seconds = timeCommand("wc -l < '" + in + "' > /dev/null", folder);
        const std::string label = std::string("wc -l ") + name;
        row(label.c_str(), count, sizeOf(in), seconds);
    }
    if (python) {
        // Tries /usr/bin/python3 first, then python3 on PATH, and stops at the first one that can
        // import can.
        for (const char* interpreter : {"/usr/bin/python3", "python3"}) {
            if (std::system((std::string(interpreter) + " -c 'import can' >/dev/null 2>&1").c_str()) != 0) {
                continue;
            }
            // The quotes are escaped because the command is placed inside the bash -c "..." of
            // timeCommand; the script exits 1 when the reader yields no messages, which leaves the
            // timings at -1.
            const std::string command = std::string(interpreter) +
                                        " -c \\\"import can,sys; sys.exit(0 if sum(1 for _ in "
                                        "can.ASCReader(sys.argv[1])) else 1)\\\" '" +
                                        path("out1.asc") + "'";
            row("python-can ASCReader out1.asc", count, sizeOf(path("out1.asc")),
                timeCommand(command, folder));
            break;
        }
    }
    std::error_code ec;
    // Errors from the removal are ignored through the error code.
    fs::remove_all(folder, ec);
    return 0;
}
