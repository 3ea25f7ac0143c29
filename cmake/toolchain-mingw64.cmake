# Cross build for 64-bit Windows with Debian's MinGW-w64 toolchain (POSIX
# threads), against the libraries tools/windows_deps.sh builds into
# TORVALEN_WINDOWS_DEPS (a prefix with include/, lib/ and bin/).
# Programs built here run on this machine under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TORVALEN_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TORVALEN_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TORVALEN_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TORVALEN_TRIPLET}-windres)

set(TORVALEN_WINDOWS_DEPS "${TORVALEN_WINDOWS_DEPS}" CACHE PATH "Prefix of the Windows libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TORVALEN_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${TORVALEN_TRIPLET} ${TORVALEN_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${TORVALEN_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The C and C++ runtimes are linked in, so a program needs only the
# libraries' DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

find_program(TORVALEN_WINE wine)
if(TORVALEN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TORVALEN_WINE})
endif()
