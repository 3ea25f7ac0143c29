# Cross build for 64-bit ARM Linux with Debian's cross toolchain
# (crossbuild-essential-arm64) against the multiarch :arm64 libraries.
# Programs built here run on this machine under qemu-aarch64 (qemu-user).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TORVALEN_TRIPLET aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${TORVALEN_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TORVALEN_TRIPLET}-g++)

# Libraries and headers from the target's multiarch folders only; programs
# (pkg-config, python3, gzip) from the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_LIBRARY_ARCHITECTURE ${TORVALEN_TRIPLET})
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${TORVALEN_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Build steps and tests that run a built program (packing data.dat) go
# through the emulator; the target's loader and libraries live under /.
find_program(TORVALEN_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TORVALEN_QEMU_AARCH64} -L /)
