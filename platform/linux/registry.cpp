// The registry as a folder tree: a key is a folder, its values one text file inside it.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "../common/ascii_case.h"
#include "../common/registry_text.h"
#include "file_store.h"
#include "hx/platform/registry.h"

namespace hx::platform {

namespace {

namespace fs = std::filesystem;
using detail::equalsIgnoringCase;

constexpr const char* valuesFileName = "values.reg";
// A key's values file is read only up to this size: ours hold a few hundred bytes (the largest
// registration, with every protocol count, stays under 4 KiB), so a larger one is not a values
// file and is read as a key without values.
constexpr size_t maxValuesFileBytes = 64 * 1024;
constexpr std::string_view zeroByte("\0", 1);
// The longest key name the Windows registry accepts.
constexpr size_t maxKeyNameLength = 255;

std::optional<std::vector<std::string>> splitKeyPath(std::string_view path) {
    std::vector<std::string> parts;
    while (!path.empty()) {
        const auto end = path.find('\\');
        const std::string_view part = path.substr(0, end);
        path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
        if (part.empty()) {
            continue;
        }
        // A name must stay one folder below its parent: nothing that the file system reads as a path.
        if (part == "." || part == ".." || part.size() > maxKeyNameLength ||
            part.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
            return std::nullopt;
        }
        parts.emplace_back(part);
    }
    return parts;
}

std::vector<std::string> childFolders(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        std::error_code typeError;
        if (it->is_directory(typeError)) {
            names.push_back(it->path().filename().string());
        }
    }
    return names;
}

// The child folder whose name matches, the exact spelling first.
std::optional<fs::path> findChild(const fs::path& dir, const std::string& name) {
    std::error_code error;
    if (fs::is_directory(dir / name, error)) {
        return dir / name;
    }
    for (const auto& child : childFolders(dir)) {
        if (equalsIgnoringCase(child, name)) {
            return dir / child;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> resolveKey(const fs::path& base, std::string_view relativePath, bool create) {
    const auto parts = splitKeyPath(relativePath);
    if (!parts) {
        return std::nullopt;
    }
    fs::path dir = base;
    for (const auto& part : *parts) {
        auto child = findChild(dir, part);
        if (!child && create) {
            const fs::path fresh = dir / part;
            // Another creator may win the race; its folder is just as good.
            if (::mkdir(fresh.c_str(), 0755) == 0 || errno == EEXIST) {
                child = findChild(dir, part);
            }
        }
        if (!child) {
            return std::nullopt;
        }
        dir = *child;
    }
    return dir;
}

class FolderKey final : public RegistryKey {
public:
    FolderKey(fs::path dir, bool writable) : dir_(std::move(dir)), writable_(writable) {}

    std::optional<std::string> subkeyName(uint32_t index) const override {
        auto names = childFolders(dir_);
        // Sorted so that an index names the same key on every call, whatever order the disk keeps.
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            const auto la = detail::asciiLowered(a);
            const auto lb = detail::asciiLowered(b);
            return la != lb ? la < lb : a < b;
        });
        if (index >= names.size()) {
            return std::nullopt;
        }
        return names[index];
    }

    std::unique_ptr<RegistryKey> openSubkey(std::string_view relativePath, bool writable) const override {
        auto dir = resolveKey(dir_, relativePath, false);
        return dir ? std::make_unique<FolderKey>(std::move(*dir), writable) : nullptr;
    }

    std::unique_ptr<RegistryKey> createSubkey(std::string_view relativePath) override {
        if (!writable_) {
            return nullptr;
        }
        auto dir = resolveKey(dir_, relativePath, true);
        return dir ? std::make_unique<FolderKey>(std::move(*dir), true) : nullptr;
    }

    bool deleteSubkeyTree(std::string_view relativePath) override {
        const auto parts = splitKeyPath(relativePath);
        // An empty path would name this key itself, which is not a subkey.
        if (!writable_ || !parts || parts->empty()) {
            return false;
        }
        const auto dir = resolveKey(dir_, relativePath, false);
        std::error_code error;
        return dir && fs::remove_all(*dir, error) > 0 && !error;
    }

    std::optional<std::string> readString(std::string_view name) const override {
        const auto value = find(name);
        if (value && std::holds_alternative<std::string>(value->data)) {
            return std::get<std::string>(value->data);
        }
        return std::nullopt;
    }

    std::optional<uint32_t> readDword(std::string_view name) const override {
        const auto value = find(name);
        if (value && std::holds_alternative<uint32_t>(value->data)) {
            return std::get<uint32_t>(value->data);
        }
        return std::nullopt;
    }

    std::vector<RegistryValue> values() const override {
        std::vector<RegistryValue> out;
        for (auto& line : readLines()) {
            if (line.isValue) {
                out.push_back(std::move(line.value));
            }
        }
        return out;
    }

    bool writeString(std::string_view name, std::string_view value) override {
        // A registry text ends at its first zero byte; what came after it would be lost unseen.
        if (value.find(zeroByte) != std::string_view::npos) {
            return false;
        }
        return store(RegistryValue{std::string(name), std::string(value)});
    }

    bool writeDword(std::string_view name, uint32_t value) override {
        return store(RegistryValue{std::string(name), value});
    }

    bool deleteValue(std::string_view name) override {
        return rewrite([&](std::vector<detail::RegistryTextLine>& lines) {
            const auto it = std::find_if(lines.begin(), lines.end(), [&](const auto& line) {
                return line.isValue && equalsIgnoringCase(line.value.name, name);
            });
            if (it == lines.end()) {
                return false;
            }
            lines.erase(it);
            return true;
        });
    }

private:
    fs::path valuesFile() const { return dir_ / valuesFileName; }

    // nullopt when the values file exists but cannot be read (or is refused as too large).
    std::optional<std::vector<detail::RegistryTextLine>> readLinesOrFail() const {
        const auto text = detail::readSmallFile(valuesFile(), maxValuesFileBytes, "registry values file");
        if (text) {
            return detail::parseRegistryText(*text);
        }
        std::error_code error;
        if (fs::symlink_status(valuesFile(), error).type() == fs::file_type::not_found) {
            return std::vector<detail::RegistryTextLine>{};
        }
        return std::nullopt;
    }

    // A key whose values cannot be read has none, for a reader.
    std::vector<detail::RegistryTextLine> readLines() const {
        return readLinesOrFail().value_or(std::vector<detail::RegistryTextLine>{});
    }

    std::optional<RegistryValue> find(std::string_view name) const {
        for (auto& line : readLines()) {
            if (line.isValue && equalsIgnoringCase(line.value.name, name)) {
                return std::move(line.value);
            }
        }
        return std::nullopt;
    }

    // Read, change and write back the values file while holding the key's lock.
    template <typename Change> bool rewrite(Change change) {
        if (!writable_) {
            return false;
        }
        const detail::FolderLock lock(dir_);
        if (!lock.held()) {
            return false;
        }
        // Values that cannot be read must not be replaced by a file holding only the new one.
        auto lines = readLinesOrFail();
        if (!lines || !change(*lines)) {
            return false;
        }
        return detail::replaceFileContent(valuesFile(), detail::formatRegistryText(*lines));
    }

    bool store(RegistryValue value) {
        if (value.name.find(zeroByte) != std::string::npos) {
            return false;
        }
        return rewrite([&](std::vector<detail::RegistryTextLine>& lines) {
            for (auto& line : lines) {
                // The name keeps the spelling it was created with, as in the Windows registry.
                if (line.isValue && equalsIgnoringCase(line.value.name, value.name)) {
                    line.value.data = std::move(value.data);
                    return true;
                }
            }
            detail::RegistryTextLine line;
            line.isValue = true;
            line.value = std::move(value);
            lines.push_back(std::move(line));
            return true;
        });
    }

    fs::path dir_;
    bool writable_;
};

} // namespace

fs::path registryRoot() {
    const char* root = std::getenv("HX_REGISTRY_ROOT");
    return (root != nullptr && root[0] != '\0') ? fs::path(root) : fs::path("/var/lib/ktazelmo/registry");
}

std::unique_ptr<RegistryKey> openLocalMachineKey(std::string_view path, bool writable) {
    auto dir = resolveKey(registryRoot(), path, false);
    std::error_code error;
    if (!dir || !fs::is_directory(*dir, error)) {
        return nullptr;
    }
    return std::make_unique<FolderKey>(std::move(*dir), writable);
}

std::unique_ptr<RegistryKey> createLocalMachineKey(std::string_view path) {
    const fs::path root = registryRoot();
    std::error_code error;
    fs::create_directories(root, error);
    auto dir = resolveKey(root, path, true);
    return dir ? std::make_unique<FolderKey>(std::move(*dir), true) : nullptr;
}

} // namespace hx::platform
