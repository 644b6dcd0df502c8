# Cross-compiling for Windows (i686) with Debian's MinGW-w64 in its posix
# thread variant (GCC 12's win32 thread model has no std::thread).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VARLO_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${VARLO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARLO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VARLO_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VARLO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# No emulator: 32-bit programs cannot run on the build machines; the i686
# build is checked statically (tests/windows/check_pe.py).
