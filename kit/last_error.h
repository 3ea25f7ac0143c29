// Why calls fail (last_error.cpp): one line per thread, as errno is kept,
// recorded by the kit's own calls and by a file layer's operations alike.
#pragma once

// Why the latest kit call on this thread that failed (-1, or 0 where 0 is
// its failure) failed, in one line such as "no file data/x.png"; "" before
// the first failure. Kept until the thread's next failure.
const char* KitLastError();
// Records why a call fails, for KitLastError; returns -1, so that a failing
// path reads `return KitFail(...)`.
int KitFail(const char* format, ...) __attribute__((format(printf, 1, 2)));
