/*
 * Maps each numeric conversion type to its input and output formats, their file extensions and the
 * trigger comment text, and checks file names against those extensions. findConversion walks the
 * ten-entry table in order, and callers pass the found entry's extensions to checkFileName.
 */
#include "conversion_table.h"

#include <array>
#include <cstring>

namespace hx::lt {

namespace {

constexpr std::string_view kVarkelTrigger = "Varkel Trigger Occured";
constexpr std::string_view kTraceKeeperTrigger = "Trace Keeper Trigger Occured";

// Only types 1, 2 and 10 carry a trigger text; every other entry has an empty one, so nothing is
// written for their triggers.
constexpr std::array<ConversionType, 10> kConversions{{
    {1, InputFormat::Varkel, "log", OutputFormat::Asc, "asc", kVarkelTrigger},
    {2, InputFormat::Varkel, "log", OutputFormat::Busmaster, "log", kVarkelTrigger},
    {3, InputFormat::Varkel, "log", OutputFormat::X15, "txt", {}},
    {4, InputFormat::Asc, "asc", OutputFormat::Varkel, "log", {}},
    {5, InputFormat::X15, "txt", OutputFormat::Varkel, "log", {}},
    {6, InputFormat::ChannelFiles, "log", OutputFormat::Varkel, "log", {}},
    {7, InputFormat::ChannelFiles, "log", OutputFormat::Asc, "asc", {}},
    {8, InputFormat::ChannelFiles, "log", OutputFormat::Busmaster, "log", {}},
    {9, InputFormat::ChannelFiles, "log", OutputFormat::X15, "txt", {}},
    {10, InputFormat::DataLog, "csv", OutputFormat::Asc, "asc", kTraceKeeperTrigger},
}};

} // namespace

// Returns a pointer into the static table, valid for the whole program; any number not listed,
// such as 0 or 11, gives nullptr.
const ConversionType* findConversion(int type) {
    for (const ConversionType& c : kConversions) {
        if (c.type == type) {
            return &c;
        }
    }
    return nullptr;
}

int checkFileName(const char* name, std::string_view extension, bool isOutput, int missingCode) {
    if (name == nullptr || name[0] == '\0') {
        return missingCode;
    }
    // strnlen stops at 4097, so an overlong name is caught without scanning all of it: a
    // 5000-character name gives size 4097 and fails the size test.
    const std::string_view text(name, strnlen(name, 4097));
    // For example "a.asc" (5 characters) passes for "asc", while a 256-character output name fails
    // even though an input name may reach 4096.
    if (text.size() < 5 || text.size() > 4096 || (isOutput && text.size() > kMaxOutputName) ||
        text.substr(text.size() - extension.size()) != extension) {
        return LT_BAD_FILE_NAME;
    }
    return LT_OK;
}

} // namespace hx::lt
