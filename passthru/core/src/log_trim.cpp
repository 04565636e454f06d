/*
 * Shrinks a log file that has grown past its limit by keeping its first header lines and the
 * newest tail of the file, starting the tail at a line boundary. The kept copy is built in a
 * sibling ".tmp" file and renamed over the original only after the whole copy was written and
 * flushed.
 */
#include <fstream>
#include <limits>
#include <string>
#include <system_error>

#include "hx/passthru/log_file.h"

namespace hx::passthru {

namespace fs = std::filesystem;

namespace {
// Copies from the current read position to the end of input in 64 KiB blocks; the gcount test also
// writes the final partial block, for which read() reports failure. Returns false at the first
// write error.
bool copyRest(std::istream& in, std::ostream& out) {
    char buffer[64 * 1024];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        out.write(buffer, in.gcount());
        if (!out)
            return false;
    }
    return true;
}
} // namespace

// True when nothing needs doing (a limit of 0 disables trimming, or the file is within the limit)
// or the trim completed; false when the size cannot be read or any step of the copy or rename
// fails.
bool trimLogFile(const fs::path& path, uint32_t limitKB, int headerLines) {
    if (limitKB == 0)
        return true;
    std::error_code ec;
    const uint64_t size = fs::file_size(path, ec);
    if (ec)
        return false;
    // Widening before the multiply keeps limitKB * 1024 from overflowing 32 bits.
    const uint64_t keep = uint64_t{limitKB} * 1024 + kLogTrimSlack;
    if (size <= keep)
        return true;

    std::ifstream in(path, std::ios::binary);
    fs::path tmp = path;
    tmp += ".tmp";
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!in || !out)
        return false;

    // Whole lines, however long: a header line cut in two would leave half of it behind.
    std::string line;
    for (int i = 0; i < headerLines && std::getline(in, line); ++i) {
        out << line;
        // A last header line with no newline before end of file is copied without one added.
        if (!in.eof())
            out << '\n';
    }
    // getline may have set eof or fail; clearing lets tellg report the position just past the
    // header.
    in.clear();
    const auto headerEnd = static_cast<uint64_t>(in.tellg());
    // size is greater than keep here, so the subtraction cannot wrap.
    const uint64_t tailStart = size - keep;
    // A tail that would reach into the header starts right after it instead of repeating lines.
    if (tailStart >= headerEnd) {
        in.seekg(static_cast<std::streamoff>(tailStart));
        if (!in) {
            out.close();
            fs::remove(tmp, ec);
            return false;
        }
        // Skips the partial line at the seek point so the tail begins with a whole line.
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        // ignore sets eof when no newline follows the seek point; clearing lets copyRest run,
        // which then copies nothing.
        in.clear();
    }
    const bool copied = copyRest(in, out);
    // Closing flushes the stream, so the out check below also catches errors from writing the
    // final buffer.
    out.close();
    in.close();
    if (!copied || !out) {
        fs::remove(tmp, ec);
        return false;
    }
    // rename replaces the existing log file with the trimmed copy.
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

} // namespace hx::passthru
