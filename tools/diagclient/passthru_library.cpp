/*
 * Loads a pass-thru library from a path through the platform loader and fills a PassThruApi table
 * by looking up each entry point by its exported name. load builds the object first, so the loaded
 * module is held in library_ for as long as the table's pointers exist. The lookups are joined by
 * &&, so they run in a fixed order and the first missing name stops the rest, leaving its message
 * in *error. lastError asks the library for its own error text through the table.
 */
#include "passthru_library.h"

namespace hx::diag {

namespace {
// Casts the looked-up symbol to the pointer type of `out` and returns whether one was found; the
// message is written only when `error` is non-null.
template <typename Fn>
bool resolve(const hx::platform::DynamicLibrary& library, const char* name, Fn& out, std::string* error) {
    out = reinterpret_cast<Fn>(library.symbol(name));
    if (out == nullptr && error)
        *error = std::string("entry point ") + name + " not found in " + library.path().string();
    return out != nullptr;
}
} // namespace

std::unique_ptr<PassThruLibrary> PassThruLibrary::load(const std::filesystem::path& path,
                                                       std::string* error) {
    auto loaded = std::unique_ptr<PassThruLibrary>(new PassThruLibrary());
    // The same `error` pointer goes to the loader, and a failed load returns before any lookup is
    // tried.
    loaded->library_ = hx::platform::loadLibrary(path, error);
    if (!loaded->library_)
        return nullptr;
    const auto& lib = *loaded->library_;
    PassThruApi& a = loaded->api_;
    const bool complete = resolve(lib, "PassThruScanForDevices", a.ScanForDevices, error) &&
                          resolve(lib, "PassThruGetNextDevice", a.GetNextDevice, error) &&
                          resolve(lib, "PassThruOpen", a.Open, error) &&
                          resolve(lib, "PassThruClose", a.Close, error) &&
                          resolve(lib, "PassThruReadVersion", a.ReadVersion, error) &&
                          resolve(lib, "PassThruReadHWVersion", a.ReadHWVersion, error) &&
                          resolve(lib, "PassThruReadBLVersion", a.ReadBLVersion, error) &&
                          resolve(lib, "PassThruReadSerialNum", a.ReadSerialNum, error) &&
                          resolve(lib, "PassThruGetLastError", a.GetLastError, error) &&
                          resolve(lib, "PassThruConnect", a.Connect, error) &&
                          resolve(lib, "PassThruDisconnect", a.Disconnect, error) &&
                          resolve(lib, "PassThruReadMsgs", a.ReadMsgs, error) &&
                          resolve(lib, "PassThruQueueMsgs", a.QueueMsgs, error) &&
                          resolve(lib, "PassThruStartMsgFilter", a.StartMsgFilter, error) &&
                          resolve(lib, "PassThruStartPeriodicMsg", a.StartPeriodicMsg, error) &&
                          resolve(lib, "PassThruStopPeriodicMsg", a.StopPeriodicMsg, error) &&
                          resolve(lib, "PassThruIoctl", a.Ioctl, error) &&
                          resolve(lib, "PassThruLogicalConnect", a.LogicalConnect, error) &&
                          resolve(lib, "PassThruLogicalDisconnect", a.LogicalDisconnect, error) &&
                          resolve(lib, "PassThruSelect", a.Select, error);
    // An incomplete table returns nullptr, and the unique_ptr destroys the half-built object,
    // including its library_, here.
    return complete ? std::move(loaded) : nullptr;
}

std::string PassThruLibrary::lastError() const {
    // The buffer is zero-filled and sized by HX_LAST_ERROR_SIZE for the library to write into; any
    // status other than STATUS_NOERROR yields an empty string rather than whatever the buffer
    // holds.
    char text[HX_LAST_ERROR_SIZE] = {};
    if (api_.GetLastError(text) != STATUS_NOERROR)
        return {};
    return text;
}

} // namespace hx::diag
