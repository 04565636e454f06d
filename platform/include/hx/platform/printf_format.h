#pragma once
// Marks a printf-style function so the compiler checks its calls. mingw's checker takes "printf"
// as the old Microsoft runtime's dialect and refuses %zu and %lld; the library's own formatting
// runs through the C99 functions, so ask for the GNU dialect there.
#if defined(__MINGW32__)
#define HX_PRINTF_FORMAT(formatIndex, firstArgument)                                                         \
    __attribute__((format(gnu_printf, formatIndex, firstArgument)))
#else
#define HX_PRINTF_FORMAT(formatIndex, firstArgument)                                                         \
    __attribute__((format(printf, formatIndex, firstArgument)))
#endif
