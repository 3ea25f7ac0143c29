// Host calls of the archive tool that every host makes alike from its own
// primitives (see archive_host.h).
#include "tools/archive_host.h"

#include <cerrno>
#include <random>

std::string HostRandomName(const std::string& prefix, int length)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::random_device random;
    std::string name = prefix;
    for (int i = 0; i < length; i++) {
        name += letters[random() % (sizeof letters - 1)];
    }
    return name;
}

int HostCreateTemporaryAt(int folder, std::string* temporaryName)
{
    // A new name each time: whatever was planted at one is never opened.
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string name = HostRandomName(".torvalen-", 10);
        int file = HostCreateFileAt(folder, name.c_str());
        if (file >= 0) {
            *temporaryName = name;
            return file;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}
