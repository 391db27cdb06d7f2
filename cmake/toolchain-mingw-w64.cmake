# Cross-builds the Windows program (64-bit) with Debian's mingw-w64 compilers:
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64.cmake
# The posix flavour of the compilers gives std::thread and std::mutex. Programs
# link the C and C++ runtimes statically, so a Windows machine needs no DLL of ours.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VRENK_MINGW_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VRENK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VRENK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VRENK_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VRENK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests and the programs the build runs go through Wine.
find_program(VRENK_WINE NAMES wine64 wine)
if(VRENK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VRENK_WINE})
endif()

# pkg-config looks only at libraries built for Windows.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${VRENK_MINGW_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
