#include "server_log.h"

#include <cstdio>
#include <system_error>

#include "hx/platform/clock.h"
#include "hx/platform/open_file.h"
#include "hx/platform/system.h"

namespace hx::routerserver {

bool sendMessagesTo(const std::filesystem::path& file) {
    std::error_code error;
    if (std::filesystem::file_size(file, error) > kMaxLogBytes && !error) {
        auto old = file;
        old += ".1";
        std::filesystem::rename(file, old, error);
    }
    // freopen closes standard error even when it fails: make sure the file opens first.
    std::FILE* probe = platform::openFile(file, "a");
    if (probe == nullptr) {
        return false;
    }
    std::fclose(probe);
    // The same descriptor stays standard error, so what the engine writes there lands in the file too.
    if (!platform::reopenStandardError(file, "a")) {
        return false;
    }
    std::setvbuf(stderr, nullptr, _IOLBF, BUFSIZ);
    return true;
}

void message(const std::string& text) {
    const auto t = platform::localTimeNow();
    std::fprintf(stderr, "%04d-%02d-%02d %02d:%02d:%02d.%03d HX_RouterServer[%u]: %s\n", t.year, t.month,
                 t.day, t.hour, t.minute, t.second, t.millisecond,
                 static_cast<unsigned>(platform::processId()), text.c_str());
    std::fflush(stderr);
}

} // namespace hx::routerserver
