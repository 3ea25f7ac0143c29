// The command line and the user's files on POSIX systems (see kit.h): names
// are bytes, passed on as given.
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "kit/kit.h"

void KitProgramArguments(int* argc, char*** argv)
{
    (void)argc;
    (void)argv;
}

FILE* KitOpenUserFile(const char* path, const char* mode)
{
    return std::fopen(path, mode);
}

void KitRemoveUserFile(const char* path)
{
    struct stat status;
    if (lstat(path, &status) == 0 && S_ISREG(status.st_mode)) {
        unlink(path);
    }
}
