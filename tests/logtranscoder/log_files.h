/*
 * Provides per-test temporary folders and small file helpers for the log transcoder tests.
 * TempFolder creates a uniquely named folder under the system temp directory when it is built, and
 * removes it with all its contents when it is destroyed, so paths built with its operator/ live
 * only as long as that object. The free functions read and write whole files in binary mode and
 * split text into lines. varkelLog and ascLog put minimal header and trailer lines around the
 * frame lines they are given.
 */
#pragma once

// Temporary folders and small file helpers shared by the log transcoder tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace hx::lt::test {

class TempFolder {
public:
    TempFolder() {
        std::random_device rd;
        // Two random_device draws make name clashes between tests unlikely. create_directories
        // throws on failure, which fails the test right at construction.
        path_ = std::filesystem::temp_directory_path() /
                ("lt-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        // The error_code overload turns a failed removal into a silent one, so the destructor
        // never throws.
        std::filesystem::remove_all(path_, ec);
    }
    // Copying is deleted because two copies would both remove the same folder.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Returns a std::string, not a path, so results pass straight to string parameters and to
    // c_str().
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

    // Names of the files in the folder, sorted.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_)) {
            names.push_back(e.path().filename().string());
        }
        // directory_iterator gives no fixed order, so the list is sorted before tests compare it.
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path_;
};

inline void writeFile(const std::string& path, const std::string& content) {
    // Binary mode keeps "\n" exactly as given. A failed open is not reported, and nothing is
    // written.
    std::ofstream out(path, std::ios::binary);
    out << content;
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readFile(const std::string& path) {
    // A missing file reads as an empty string, because nothing is copied out of an unopened
    // stream.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // getline strips each newline. "a\nb\n" gives two entries, a final line without a newline is
    // still returned, and a trailing newline adds no empty entry.
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

inline bool exists(const std::string& path) {
    return std::filesystem::exists(path);
}

// A small Varkel text log: header, trigger line and the given frame lines.
inline std::string varkelLog(const std::vector<std::string>& frameLines,
                             const std::string& firstLine = "Trigger occurred at 14:5:9 on 3/7/2024 (0)") {
    // Layout: the first line, a blank line, the trigger line, one line per frame, then the end
    // line with no newline after it.
    std::string text = firstLine + "\n\nTrigger  0\n";
    for (const auto& l : frameLines) {
        text += l + "\n";
    }
    return text + "End of log file";
}

inline std::string ascLog(const std::vector<std::string>& frameLines,
                          const std::string& dateLine = "date Thu Mar 7 2:05:09 pm 2024") {
    // Three header lines, the frames, then "End TriggerBlock" with a newline.
    std::string text = dateLine + "\nbase hex  timestamps absolute\nBegin Triggerblock\n";
    for (const auto& l : frameLines) {
        text += l + "\n";
    }
    return text + "End TriggerBlock\n";
}

} // namespace hx::lt::test
