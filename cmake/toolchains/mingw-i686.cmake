# 32-bit Windows with Debian's mingw-w64 cross compiler. Builds and links only: this machine has
# no 32-bit Wine, so nothing of it runs here.
set(HX_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
