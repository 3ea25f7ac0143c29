// The single-instance guard: one running copy per window title, and a
// second copy's start-up as the cue for the first to come to the front.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "kit/kit_internal.h"

static struct {
    int socket = -1;
    int raiseRequests = 0;  // since the claim
} INSTANCE;

// One copy per window title: an abstract unix socket named after it. Bound
// while the kit runs; the kernel drops it with the process, no file remains.
// A second copy that finds the name taken connects to it: the connection is
// the running copy's cue to bring its window to the front.
static socklen_t InstanceAddress(sockaddr_un* address, const char* title)
{
    memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    int length = snprintf(address->sun_path + 1, sizeof address->sun_path - 1, "torvalen-instance:%s", title);
    if (length < 0) length = 0;
    if (size_t(length) > sizeof address->sun_path - 2) length = int(sizeof address->sun_path - 2);
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + length);
}

static void AskRunningCopyToRaise(const sockaddr_un& address, socklen_t addressLength)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), addressLength) == 0) {
        static const char request[] = "raise\n";
        ssize_t sent = send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
        (void)sent;  // the connection alone asks; the word says what for
    }
    close(fd);
}

int KitInstanceClaim(const char* title)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return KitFail("cannot make the single-instance socket: %s", strerror(errno));
    sockaddr_un address;
    socklen_t addressLength = InstanceAddress(&address, title);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), addressLength) != 0) {
        const int error = errno;
        close(fd);
        if (error != EADDRINUSE) return KitFail("cannot claim the single-instance socket: %s", strerror(error));
        AskRunningCopyToRaise(address, addressLength);
        return KitFail("another copy of %s is running", title);
    }
    if (listen(fd, 4) != 0) {
        const int error = errno;
        close(fd);
        return KitFail("cannot listen on the single-instance socket: %s", strerror(error));
    }
    INSTANCE.socket = fd;
    INSTANCE.raiseRequests = 0;
    return 0;
}

int KitInstanceTakeRaiseRequests()
{
    if (INSTANCE.socket < 0) return 0;
    int requests = 0;
    int connection;
    while ((connection = accept4(INSTANCE.socket, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) {
        close(connection);
        ++requests;
    }
    INSTANCE.raiseRequests += requests;
    return requests;
}

void KitInstanceRelease()
{
    if (INSTANCE.socket >= 0) close(INSTANCE.socket);
    INSTANCE.socket = -1;
}

int KitRaiseRequestCount()
{
    return INSTANCE.raiseRequests;
}
