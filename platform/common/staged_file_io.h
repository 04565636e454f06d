#pragma once
// The file calls each backend supplies to StagedFile, which decides the same way everywhere when
// to use them.
#include <cstddef>
#include <filesystem>

namespace hx::platform::detail {

// An unnamed file in `folder`, open for writing; -1 where the system or its file system has none.
int stagedOpenUnnamed(const std::filesystem::path& folder);
// Creates `name` for writing only when nothing has that name yet; -1 on failure, with `taken`
// set when the name was the reason.
int stagedCreateNamed(const std::filesystem::path& name, bool& taken);
// Writes some of the bytes; how many, or -1 on an error.
long long stagedWrite(int fd, const char* data, size_t size);
bool stagedClose(int fd);
void stagedRemove(const std::filesystem::path& name);

// A name beside the target that no other writer, in this process or another, picks.
std::filesystem::path stagedTemporaryName(const std::filesystem::path& target);

} // namespace hx::platform::detail
