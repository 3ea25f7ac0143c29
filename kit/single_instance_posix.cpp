// The single-instance guard: one running copy per player (per user and per
// display) and window title, and a second copy's start-up as the cue for
// the first to come to the front.
//
// The guard is a listening unix socket. In the user's runtime folder
// ($XDG_RUNTIME_DIR, which only its owner may enter) nobody else can take
// or reach it. Without one it is an abstract name carrying the user id and
// a digest of the display and title; anybody may bind or connect to an
// abstract name, so both ends check the other's user id: a name another
// user holds is passed over for the next of a few, and a connection from
// another user raises nothing. Connecting never waits long: a running copy
// that does not answer (stopped, or busy loading) is given a moment, then
// taken as running.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/backend_parts.h"
#include "kit/base.h"

// Other users may hold some abstract names; this many are tried.
constexpr int AbstractNames = 8;
// How long a second copy waits for a running one to take its connection.
constexpr int ConnectWaitMs = 500;
constexpr int ConnectRetryMs = 20;

static struct {
    int socket = -1;
    int raiseRequests = 0;                     // since the claim
    char path[sizeof(sockaddr_un::sun_path)];  // the socket's file, or empty
    ino_t pathInode;
} INSTANCE;

// Whose display: the X display and the Wayland one, as this process would
// reach them. Two sessions of one user differ in at least one.
static uint64_t InstanceDigest(const char* title)
{
    const char* parts[] = {title, getenv("DISPLAY"), getenv("WAYLAND_DISPLAY")};
    uint64_t hash = 14695981039346656037ull;  // FNV-1a, 64 bits
    for (const char* part : parts) {
        for (const char* c = part ? part : ""; *c; ++c) {
            hash = (hash ^ uint8_t(*c)) * 1099511628211ull;
        }
        hash = (hash ^ 0xFF) * 1099511628211ull;  // a separator no text holds
    }
    return hash;
}

// The user's runtime folder, when it is the private folder it should be.
static const char* RuntimeFolder()
{
    const char* folder = getenv("XDG_RUNTIME_DIR");
    struct stat info;
    if (!folder || folder[0] != '/' || stat(folder, &info) != 0) {
        return nullptr;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
        return nullptr;
    }
    return folder;
}

int KitInstanceName(const char* title, int index, char* name, size_t size)
{
    const char* folder = RuntimeFolder();
    uint64_t digest = InstanceDigest(title);
    if (folder) {
        int length = snprintf(name, size, "%s/%s-instance-%016llx", folder, KitInstancePrefix(),
                              static_cast<unsigned long long>(digest));
        if (length > 0 && size_t(length) < size) {
            return 1;
        }
    }
    snprintf(name, size, "%s-instance:%u:%016llx:%d", KitInstancePrefix(), unsigned(geteuid()),
             static_cast<unsigned long long>(digest), index);
    return 0;
}

// The address of a name: a path, or an abstract name (a leading 0 byte).
static socklen_t AddressOf(const char* name, bool path, sockaddr_un* address)
{
    memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    size_t offset = path ? 0 : 1;
    size_t length = strnlen(name, sizeof address->sun_path - offset);
    memcpy(address->sun_path + offset, name, length);
    return socklen_t(offsetof(sockaddr_un, sun_path) + offset + length + (path ? 1 : 0));
}

static bool PeerIsThisUser(int fd)
{
    ucred peer;
    socklen_t length = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == geteuid();
}

enum class Holder {
    ThisUser,  // a running copy of ours, now asked to come to the front
    Other,     // another user's socket
    Nobody,    // a socket file nobody listens on (left by a copy that crashed)
    Silent,    // it does not take the connection in time
};

// Connects to the holder of an address without blocking, and if it is a
// copy of this user's, asks it to come to the front.
static Holder AskHolder(const sockaddr_un& address, socklen_t length)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return Holder::Silent;
    }
    int result;
    int waited = 0;
    // A full queue of waiting connections answers EAGAIN at once.
    while ((result = connect(fd, reinterpret_cast<const sockaddr*>(&address), length)) != 0 &&
           (errno == EAGAIN || errno == EINTR) && waited < ConnectWaitMs) {
        poll(nullptr, 0, ConnectRetryMs);
        waited += ConnectRetryMs;
    }
    Holder holder;
    if (result != 0) {
        holder = errno == ECONNREFUSED || errno == ENOENT ? Holder::Nobody : Holder::Silent;
    } else if (!PeerIsThisUser(fd)) {
        holder = Holder::Other;
    } else {
        holder = Holder::ThisUser;
    }
    if (holder == Holder::ThisUser) {
        static const char request[] = "raise\n";
        ssize_t sent = send(fd, request, sizeof request - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)sent;  // the connection alone asks; the word says what for
    }
    close(fd);
    return holder;
}

static int Refuse(const char* title)
{
    return KitFail("another copy of %s is running", title);
}

static int Listen(int fd)
{
    if (listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        close(fd);
        return KitFail("cannot listen on the single-instance socket: %s", strerror(error));
    }
    INSTANCE.socket = fd;
    INSTANCE.raiseRequests = 0;
    return 0;
}

static int Bind(const sockaddr_un& address, socklen_t length, int* error)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        *error = errno;
        close(fd);
        return -1;
    }
    return fd;
}

// The socket file in the runtime folder. A file nobody listens on is a
// crashed copy's and is replaced. 0: claimed; -1: a copy runs; 1: no file
// could be made there.
static int ClaimPath(const char* path, const char* title)
{
    sockaddr_un address;
    socklen_t length = AddressOf(path, true, &address);
    for (int attempt = 0; attempt < 2; ++attempt) {
        int error = 0;
        int fd = Bind(address, length, &error);
        if (fd >= 0) {
            struct stat info;
            INSTANCE.pathInode = stat(path, &info) == 0 ? info.st_ino : 0;
            snprintf(INSTANCE.path, sizeof INSTANCE.path, "%s", path);
            return Listen(fd);
        }
        if (error != EADDRINUSE) {
            return 1;
        }
        switch (AskHolder(address, length)) {
        case Holder::ThisUser:
        case Holder::Silent:
            return Refuse(title);
        case Holder::Other:
            return 1;
        case Holder::Nobody:
            unlink(path);
            break;
        }
    }
    return Refuse(title);
}

// The first abstract name nobody holds, unless a copy of ours holds one of
// them. Names other users hold are passed over; were all of them held, the
// game would rather run unguarded than be kept from starting.
static int ClaimAbstract(const char* title)
{
    sockaddr_un addresses[AbstractNames];
    socklen_t lengths[AbstractNames];
    for (int i = 0; i < AbstractNames; ++i) {
        char name[sizeof(sockaddr_un::sun_path)];
        KitInstanceName(title, i, name, sizeof name);
        lengths[i] = AddressOf(name, false, &addresses[i]);
    }
    int claimed = -1;
    for (int i = 0; i < AbstractNames && claimed < 0; ++i) {
        int error = 0;
        int fd = Bind(addresses[i], lengths[i], &error);
        if (fd >= 0) {
            if (Listen(fd) != 0) {
                return -1;
            }
            claimed = i;
            break;
        }
        if (error == EADDRINUSE && AskHolder(addresses[i], lengths[i]) == Holder::ThisUser) {
            return Refuse(title);
        }
    }
    // A copy of ours may have taken a later name while another user held
    // an earlier one that is free now.
    for (int i = claimed + 1; claimed >= 0 && i < AbstractNames; ++i) {
        if (AskHolder(addresses[i], lengths[i]) == Holder::ThisUser) {
            KitInstanceRelease();
            return Refuse(title);
        }
    }
    return 0;
}

int KitInstanceClaim(const char* title)
{
    char name[sizeof(sockaddr_un::sun_path)];
    int claimed = 1;
    if (KitInstanceName(title, 0, name, sizeof name)) {
        claimed = ClaimPath(name, title);
    }
    if (claimed > 0) {
        claimed = ClaimAbstract(title);
    }
    return claimed;
}

int KitInstanceTakeRaiseRequests(SDL_Window*)
{
    if (INSTANCE.socket < 0) {
        return 0;
    }
    int requests = 0;
    int connection;
    while ((connection = accept4(INSTANCE.socket, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) {
        // Only a copy of the same user's may bring the window forward.
        if (PeerIsThisUser(connection)) {
            ++requests;
        }
        close(connection);
    }
    INSTANCE.raiseRequests += requests;
    return requests;
}

void KitInstanceRelease()
{
    if (INSTANCE.socket >= 0) {
        close(INSTANCE.socket);
    }
    INSTANCE.socket = -1;
    // The file goes with the copy, unless something else stands there now.
    struct stat info;
    if (INSTANCE.path[0] && stat(INSTANCE.path, &info) == 0 && info.st_ino == INSTANCE.pathInode) {
        unlink(INSTANCE.path);
    }
    INSTANCE.path[0] = 0;
}

int KitRaiseRequestCount()
{
    return INSTANCE.raiseRequests;
}
