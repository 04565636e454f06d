/*
 * Produces the report readSmallFile gives when it refuses a file: kind "profile file" with a 1 MiB
 * limit gives "profile file 'a.ini' is larger than 1048576 bytes; not read".
 */
#include "small_files.h"

#include "file_problems_report.h"

namespace hx::platform::detail {

std::nullopt_t refuseSmallFile(const std::filesystem::path& path, std::string_view kind,
                               std::string_view why) {
    reportFileProblem(std::string(kind) + " '" + path.string() + "' " + std::string(why) + "; not read");
    return std::nullopt;
}

std::string tooLargeReason(size_t maxBytes) {
    return "is larger than " + std::to_string(maxBytes) + " bytes";
}

} // namespace hx::platform::detail
