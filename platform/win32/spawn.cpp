/*
 * Builds a Windows command line from a program path and UTF-8 arguments and starts it with
 * CreateProcessW. spawnProgram first resolves the file with programFile, then commandLine quotes
 * the resolved path and each widened argument into one wide string. The resolved file is passed as
 * the application name and the quoted string as the command line. In Child mode our standard
 * handles are handed over with inheritance turned on; otherwise the process gets no console and a
 * new process group.
 */
#include "spawn.h"

#include "wide_text.h"

namespace hx::platform::detail {

namespace {

// An empty argument must be quoted, or it would vanish from the line.
void appendQuoted(std::wstring& out, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        out += arg;
        return;
    }
    out += L'"';
    size_t backslashes = 0;
    // Example: a\"b becomes "a\\\"b": the one backslash before the quote turns into three, and the
    // parser gives back a\"b.
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are escapes; elsewhere they stand for themselves.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
}

} // namespace

std::filesystem::path programFile(const std::filesystem::path& program) {
    std::error_code error;
    // With the error_code form, a failed existence check counts as not existing, so the path is
    // returned as given.
    if (!program.has_extension() && !std::filesystem::exists(program, error)) {
        auto withExtension = program;
        withExtension += ".exe";
        if (std::filesystem::exists(withExtension, error)) {
            return withExtension;
        }
    }
    return program;
}

std::wstring commandLine(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::wstring line;
    appendQuoted(line, program.wstring());
    for (const auto& arg : args) {
        line += L' ';
        appendQuoted(line, widen(arg));
    }
    return line;
}

Spawned spawnProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                     SpawnMode mode) {
    const auto file = programFile(program);
    std::wstring line = commandLine(file, args);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    BOOL inherit = FALSE;
    if (mode == SpawnMode::Child) {
        // Only the standard handles are inheritable among ours (every handle the platform layer
        // makes is not), so the child keeps none of our locks or sockets alive.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
        inherit = TRUE;
    } else {
        flags |= DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
    }
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line buffer, which is why line is a mutable
    // string.
    if (!::CreateProcessW(file.c_str(), line.data(), nullptr, nullptr, inherit, flags, nullptr, nullptr,
                          &startup, &info)) {
        // An empty Spawned: no process handle and id 0.
        return {};
    }
    ::CloseHandle(info.hThread);
    return {UniqueHandle(info.hProcess), info.dwProcessId};
}

} // namespace hx::platform::detail
