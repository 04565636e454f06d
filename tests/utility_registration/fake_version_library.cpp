// A stand-in for the pass-thru libraries whose version text registration reads. Built several
// times: with a version text, with one too long for the caller's buffer, with a text that fills
// the buffer without a terminator, and without GetVersionStr at all.
#include <cstdint>
#include <cstring>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

#ifdef FAKE_WITHOUT_VERSION
FAKE_EXPORT uint32_t PassThruClose(uint32_t) {
    return 0;
}
#else
FAKE_EXPORT uint32_t GetVersionStr(char* buffer, int32_t size) {
    if (buffer == nullptr || size <= 0)
        return 0x0A;
#ifdef FAKE_UNTERMINATED
    std::memset(buffer, 'x', static_cast<size_t>(size));
    return 0;
#else
    const char* text = FAKE_VERSION_TEXT;
    if (static_cast<size_t>(size) <= std::strlen(text))
        return 0x0A; // the buffer is too small
    std::strcpy(buffer, text);
    return 0;
#endif
}
#endif
