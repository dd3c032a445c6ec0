# Cross-building the 64-bit Windows program on Debian with MinGW-w64 (posix threads, so the C++
# standard library's threads and atomics work as on Linux). scripts/build-windows.sh passes this
# file and TOLVO_WINDOWS_PREFIX, the folder holding the cross-built codec, image and test libraries.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOLVO_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOLVO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOLVO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TOLVO_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${TOLVO_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${TOLVO_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT TOLVO_WINDOWS_PREFIX)
    set(TOLVO_WINDOWS_PREFIX "$ENV{TOLVO_WINDOWS_PREFIX}")
endif()
# Try-compile projects do not see the cache of the project that runs them: hand the prefix on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOLVO_WINDOWS_PREFIX)

# Headers and libraries come from the cross prefix and MinGW's own tree only; programs (the
# framework's build helper among them) from the build machine.
set(CMAKE_FIND_ROOT_PATH "${TOLVO_WINDOWS_PREFIX}" /usr/${TOLVO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} "${TOLVO_WINDOWS_PREFIX}/lib/pkgconfig:/usr/${TOLVO_MINGW_TRIPLET}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Everything static: no MinGW runtime, thread, zlib or codec DLLs beside the executables.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
