# Cross-compiling for 32-bit Windows with Debian's mingw-w64 (packages
# g++-mingw-w64-i686, binutils-mingw-w64-i686).
#
# The compilers of the POSIX threads model: the list plug-ins run their
# passes on std::thread, which the default win32 model of this GCC does not
# provide. Its threads library (winpthreads) is linked statically into each
# DLL (see CMakeLists.txt), so the DLLs still need nothing beyond Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(LMP_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${LMP_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LMP_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${LMP_MINGW_PREFIX}-windres)
set(CMAKE_DLLTOOL ${LMP_MINGW_PREFIX}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${LMP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
