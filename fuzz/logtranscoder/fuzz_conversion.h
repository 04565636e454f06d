#pragma once

// Runs one conversion over a fuzzer input written to a scratch folder, so that each reader is
// exercised with its header, frame loop, writers and clean-up exactly as a caller drives it.

#include "channel_merge.h"
#include "conversion_table.h"
#include "text_conversion.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fuzzlog {

inline const std::filesystem::path& scratch() {
    static const std::filesystem::path folder = [] {
        std::random_device rd;
        auto p = std::filesystem::temp_directory_path() / ("fuzz_log_" + std::to_string(rd()));
        std::filesystem::create_directories(p);
        return p;
    }();
    return folder;
}

inline void convert(int type, const std::string& inputName, const uint8_t* data, size_t size) {
    const hx::lt::ConversionType* conversion = hx::lt::findConversion(type);
    if (conversion == nullptr) {
        std::abort();
    }
    const std::string input = (scratch() / inputName).string();
    const std::string output = (scratch() / ("out." + std::string(conversion->outputExtension))).string();
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const int code =
        conversion->input == hx::lt::InputFormat::ChannelFiles
            ? hx::lt::mergeChannelFiles(*conversion, input.c_str(), output.c_str(), nullptr, nullptr)
            : hx::lt::convertTextLog(*conversion, input.c_str(), output.c_str(), nullptr, nullptr);
    // A failed conversion must leave no output behind.
    const bool written = std::filesystem::exists(output);
    if ((code != LT_OK && code != LT_CHANNEL_FILE_FAILED && written) || (code == LT_OK && !written)) {
        std::abort();
    }
    std::error_code ec;
    std::filesystem::remove(output, ec);
}

} // namespace fuzzlog
