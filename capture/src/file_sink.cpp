#include "hx/capture/file_sink.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "hx/platform/open_file.h"

namespace hx::capture {

namespace {
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string reason(int error) {
    return std::generic_category().message(error);
}

class FileSink final : public ByteSink {
public:
    explicit FileSink(std::FILE* file) : file_(file) {}

    std::optional<std::string> write(std::span<const uint8_t> bytes) override {
        errno = 0;
        if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size() ||
            std::fflush(file_.get()) != 0) {
            return reason(errno != 0 ? errno : EIO);
        }
        return std::nullopt;
    }

private:
    std::unique_ptr<std::FILE, FileCloser> file_;
};
} // namespace

std::unique_ptr<ByteSink> openFileSink(const std::filesystem::path& path, std::string& error) {
    errno = 0;
    std::FILE* f = platform::openFile(path, "wb");
    if (f == nullptr) {
        error = reason(errno != 0 ? errno : EIO);
        return nullptr;
    }
    return std::make_unique<FileSink>(f);
}

} // namespace hx::capture
