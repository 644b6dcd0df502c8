# Cross-compiling for Windows (i686) with Debian's MinGW-w64.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VARLO_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
# No emulator: 32-bit programs cannot run on the build machines; the i686
# build is checked statically (tests/windows/check_pe.py).
