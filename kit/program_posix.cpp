// The running program on POSIX systems (see host.h).
#include <unistd.h>

#include <climits>
#include <string>

#include "kit/host.h"
#include "kit/kit_test_hooks.h"

bool KitHostProgramPath(std::string* path)
{
    // The link names the program file itself, with every symbolic link on
    // the way (such as a link in /usr/games to a program in /usr/bin) resolved.
    char program[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof program) {
        return false;
    }
    path->assign(program, static_cast<size_t>(length));
    return true;
}

int KitProcessId()
{
    return static_cast<int>(getpid());
}
