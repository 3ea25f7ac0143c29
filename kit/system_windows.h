// The system's header for the kit's Windows files, after the kit's own.
// Windows declares calls of the same names as the kit's own Win32-style
// calls (their UTF-8 forms here) with C linkage; its declarations are given
// other names, which nothing uses, so that both can stand.
#pragma once

#include "kit/kit.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX  // the C++ library may have asked already
#define NOMINMAX
#endif
#define GetCurrentDirectoryA SystemGetCurrentDirectoryA
#define SetCurrentDirectoryA SystemSetCurrentDirectoryA
#define MessageBoxA SystemMessageBoxA
#include <windows.h>
#undef GetCurrentDirectoryA
#undef SetCurrentDirectoryA
#undef MessageBoxA
