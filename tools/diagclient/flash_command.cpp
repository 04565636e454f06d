// hx-diag flash: downloads an image file to the ECU: programming session, security access,
// request download, transfer data in the largest blocks the ECU accepts, transfer exit with the
// image's CRC-32, ECU reset.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "commands.h"
#include "crc32.h"
#include "diag_link.h"
#include "progress.h"
#include "security_key.h"
#include "uds_text.h"

namespace hx::diag {

const char* const kFlashHelp =
    "hx-diag flash [link options] [--security-mask HEX] [--address HEX] IMAGE\n"
    "  downloads the file IMAGE to the ECU: sessions 10 03 and 10 02, security access 27 01/02 (the\n"
    "  key is (seed XOR mask) rotated left by 7 bits; the mask defaults to the ECU's, 5A17C3E9),\n"
    "  34 at --address (default 0),\n"
    "  36 in the largest blocks the ECU allows, 37 with the image's CRC-32, then reset 11 01.\n"
    "  Progress goes to stderr; at the end the bytes, seconds and throughput.\n";

namespace {

using Clock = std::chrono::steady_clock;

struct FlashOptions {
    LinkOptions link;
    uint32_t mask = kDefaultSecurityMask;
    uint32_t address = 0;
    std::string image;
};

int usageError(const char* what, std::string_view option) {
    std::fprintf(stderr, "hx-diag: %s '%.*s'\n%s%s", what, static_cast<int>(option.size()), option.data(),
                 kFlashHelp, kLinkOptionsHelp);
    return kUsage;
}

std::optional<uint32_t> parseHex32(std::string_view text) {
    if (text.starts_with("0x") || text.starts_with("0X"))
        text.remove_prefix(2);
    if (text.empty() || text.size() > 8)
        return std::nullopt;
    uint32_t value = 0;
    for (const char c : text) {
        const int n = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (n < 0)
            return std::nullopt;
        value = value << 4 | static_cast<uint32_t>(n);
    }
    return value;
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

class Flasher {
public:
    Flasher(DiagLink& link, const FlashOptions& options) : link_(link), options_(options) {}

    int run(const std::vector<uint8_t>& image) {
        UdsClient& client = link_.client();
        const auto start = Clock::now();
        // The programming session is entered from the extended one.
        if (!step("extended session (10 03)", {0x10, 0x03}))
            return kEcuFailed;
        const auto session = step("programming session (10 02)", {0x10, 0x02});
        if (!session)
            return kEcuFailed;
        client.adoptSessionTiming(*session);

        const auto seed = step("security access, seed (27 01)", {0x27, 0x01});
        if (!seed)
            return kEcuFailed;
        const std::span<const uint8_t> seedBytes = std::span(*seed).subspan(2);
        bool locked = false;
        for (const uint8_t b : seedBytes)
            locked = locked || b != 0;
        if (locked) { // an all-zero seed: the ECU is unlocked already
            const auto key = keyFromSeed(seedBytes, options_.mask);
            if (!key) {
                std::fprintf(stderr, "hx-diag: security access, seed (27 01): a seed of %zu bytes, not 4\n",
                             seedBytes.size());
                return kEcuFailed;
            }
            std::vector<uint8_t> keyRequest{0x27, 0x02};
            keyRequest.insert(keyRequest.end(), key->begin(), key->end());
            if (!step("security access, key (27 02)", keyRequest))
                return kEcuFailed;
        }

        std::vector<uint8_t> download{0x34, 0x00, 0x44};
        put32(download, options_.address);
        put32(download, static_cast<uint32_t>(image.size()));
        const auto accepted = step("request download (34)", download);
        if (!accepted)
            return kEcuFailed;
        const size_t width = (*accepted)[1] >> 4;
        if (width == 0 || width > 4 || accepted->size() != 2 + width) {
            std::fprintf(stderr, "hx-diag: request download (34): malformed answer %s\n",
                         hexText(*accepted).c_str());
            return kEcuFailed;
        }
        uint32_t maxLength = 0;
        for (size_t i = 0; i < width; ++i)
            maxLength = maxLength << 8 | (*accepted)[2 + i];
        // The ECU's limit counts the service and counter bytes; the transport has its own.
        IsoAddressPair pair = options_.link.pair;
        pair.fd = options_.link.bus.fd;
        const uint32_t request = std::min<uint32_t>(maxLength, static_cast<uint32_t>(longestMessage(pair)));
        if (request < 3) {
            std::fprintf(stderr, "hx-diag: request download (34): blocks of %u bytes cannot carry data\n",
                         maxLength);
            return kEcuFailed;
        }
        const size_t block = request - 2;
        std::printf("Download: %zu bytes in blocks of %zu\n", image.size(), block);
        std::fflush(stdout);

        const auto transferStart = Clock::now();
        Progress progress(image.size(), Progress::stderrIsTerminal());
        progress.update(0);
        uint8_t counter = 1;
        for (size_t at = 0; at < image.size(); at += block, ++counter) {
            const size_t n = std::min(block, image.size() - at);
            std::vector<uint8_t> transfer{0x36, counter};
            transfer.insert(transfer.end(), image.begin() + static_cast<std::ptrdiff_t>(at),
                            image.begin() + static_cast<std::ptrdiff_t>(at + n));
            char what[64];
            std::snprintf(what, sizeof what, "transfer data (36), block %u at byte %zu", counter, at);
            if (!step(what, transfer, &progress))
                return kEcuFailed;
            progress.update(at + n);
        }
        progress.finish();
        const auto transferEnd = Clock::now();

        std::vector<uint8_t> exit{0x37};
        const uint32_t crc = crc32(image);
        put32(exit, crc);
        const auto exited = step("request transfer exit (37)", exit);
        if (!exited)
            return kEcuFailed;
        if (exited->size() >= 5 && !std::equal(exit.begin() + 1, exit.end(), exited->begin() + 1)) {
            std::fprintf(stderr,
                         "hx-diag: request transfer exit (37): the ECU reports CRC %s, the image's is %08X\n",
                         hexText(std::span(*exited).subspan(1, 4)).c_str(), crc);
            return kEcuFailed;
        }
        if (!step("ECU reset (11 01)", {0x11, 0x01}))
            return kEcuFailed;

        const double transferSeconds = std::chrono::duration<double>(transferEnd - transferStart).count();
        const double totalSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("Flashed %zu bytes (CRC-32 %08X) in %.3f s: transfer %.3f s, %.1f KiB/s\n", image.size(),
                    crc, totalSeconds, transferSeconds,
                    transferSeconds > 0 ? static_cast<double>(image.size()) / 1024.0 / transferSeconds : 0.0);
        return kDone;
    }

private:
    // One request; its positive answer, or nullopt after naming the step and what went wrong.
    std::optional<std::vector<uint8_t>> step(const char* what, const std::vector<uint8_t>& request,
                                             Progress* progress = nullptr) {
        const UdsOutcome outcome = link_.client().request(options_.link.pair.request, request);
        if (outcome.positive())
            return outcome.replies[0].data;
        if (progress)
            progress->finish();
        reportFailure(what, outcome, link_.client().timing());
        return std::nullopt;
    }

    DiagLink& link_;
    const FlashOptions& options_;
};

} // namespace

int runFlash(const PassThruLibrary& library, Arguments& args) {
    FlashOptions options;
    while (!args.done()) {
        const std::string_view option = args.next();
        const OptionResult taken = takeLinkOption(option, args, options.link);
        if (taken == OptionResult::Bad)
            return kUsage;
        if (taken == OptionResult::Taken)
            continue;
        if (option == "--security-mask" || option == "--address") {
            const auto value = args.value();
            const auto number = value ? parseHex32(*value) : std::nullopt;
            if (!number)
                return usageError("a 32-bit hex number must follow", option);
            (option == "--address" ? options.address : options.mask) = *number;
        } else if (!option.starts_with("--") && options.image.empty()) {
            options.image = std::string(option);
        } else {
            return usageError("flash does not know", option);
        }
    }
    if (options.image.empty())
        return usageError("flash needs an image file, not", "");
    std::ifstream file(options.image, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "hx-diag: cannot read %s\n", options.image.c_str());
        return kUsage;
    }
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    if (image.empty() || image.size() > 0xFFFFFFFFu) {
        std::fprintf(stderr, "hx-diag: %s is %s\n", options.image.c_str(),
                     image.empty() ? "empty" : "larger than a download's four size bytes allow");
        return kUsage;
    }

    DiagLink link(library);
    if (const int result = link.open(options.link))
        return result;
    const int result = Flasher(link, options).run(image);
    const int closed = link.close();
    return result != kDone ? result : closed;
}

} // namespace hx::diag
