# 64-bit Windows with Debian's mingw-w64 cross compiler; the programs run under wine64.
set(HX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

find_program(HX_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_CMAKE_FIND_ROOT_PATH)
if(HX_WINE64)
  # Test discovery and ctest start the programs through Wine.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HX_WINE64})
endif()
