# Web build (WebAssembly) with Debian's emscripten, against the libraries
# tools/web_deps.sh builds into TORVALEN_WEB_DEPS (a prefix with include/ and
# lib/, and emscripten's own runtime cache in em-cache/). Programs built here
# run on this machine under nodejs; the game runs in a browser.
set(TORVALEN_WEB_DEPS "${TORVALEN_WEB_DEPS}" CACHE PATH "Prefix of the web libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TORVALEN_WEB_DEPS)

# Debian's package keeps emscripten's cache under /usr; ours is writable and
# made with the libraries. The flag carries it to every compile and link.
set(ENV{EM_CACHE} "${TORVALEN_WEB_DEPS}/em-cache")
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)
string(APPEND CMAKE_C_FLAGS_INIT " --cache=${TORVALEN_WEB_DEPS}/em-cache")
string(APPEND CMAKE_CXX_FLAGS_INIT " --cache=${TORVALEN_WEB_DEPS}/em-cache")
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " --cache=${TORVALEN_WEB_DEPS}/em-cache")

list(APPEND CMAKE_FIND_ROOT_PATH ${TORVALEN_WEB_DEPS})
set(ENV{PKG_CONFIG_LIBDIR} "${TORVALEN_WEB_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
# Static libraries only: each brings the libraries it needs.
set(PKG_CONFIG_ARGN --static)

# emscripten's JavaScript optimizer, run at link time, needs Debian's acorn
# (/usr/share/nodejs), where a nodejs installed from elsewhere does not look.
set(CMAKE_C_LINKER_LAUNCHER env NODE_PATH=/usr/share/nodejs)
set(CMAKE_CXX_LINKER_LAUNCHER env NODE_PATH=/usr/share/nodejs)
