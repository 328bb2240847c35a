// SPDX-License-Identifier: MIT
#include "libtarvio/x_server_check.h"

#include <X11/Xauth.h>
#include <errno.h>
#include <poll.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// A socket connected to local display n the way libxcb reaches it: the
// abstract name first, the file when nothing listens there. -1 if neither.
int connect_local(int n)
{
    char path[sizeof(sockaddr_un::sun_path) - 1];
    const int len = snprintf(path, sizeof path, "/tmp/.X11-unix/X%d", n);
    if (len < 0 || (size_t)len >= sizeof path)
        return -1;
    for (int abstract = 1; abstract >= 0; abstract--) {
        // Non-blocking, so that a server whose queue is full is no wait.
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return -1;
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        memcpy(a.sun_path + abstract, path, (size_t)len);
        const socklen_t size = (socklen_t)(offsetof(sockaddr_un, sun_path) + abstract + len);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), size) == 0)
            return fd;
        const int err = errno;
        close(fd);
        if (abstract && err != ENOENT && err != ECONNREFUSED)
            return -1;
    }
    return -1;
}

// Milliseconds left until deadline, 0 when past it.
int left(const timespec &deadline)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long ms = (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1000000;
    return ms > 0 ? (int)ms : 0;
}

bool wait_for(int fd, short events, const timespec &deadline)
{
    pollfd p = {fd, events, 0};
    int r;
    while ((r = poll(&p, 1, left(deadline))) < 0 && errno == EINTR) {
    }
    return r == 1 && (p.revents & events);
}

bool send_all(int fd, const unsigned char *data, size_t size, const timespec &deadline)
{
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= (size_t)n;
        } else if (n < 0 && errno == EAGAIN) {
            if (!wait_for(fd, POLLOUT, deadline))
                return false;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

bool receive_all(int fd, unsigned char *data, size_t size, const timespec &deadline)
{
    while (size > 0) {
        ssize_t n = recv(fd, data, size, 0);
        if (n > 0) {
            data += n;
            size -= (size_t)n;
        } else if (n < 0 && errno == EAGAIN) {
            if (!wait_for(fd, POLLIN, deadline))
                return false;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false; // the server closed the connection, or an error
        }
    }
    return true;
}

size_t padded(size_t n) { return (n + 3) & ~(size_t)3; }

// The connection setup (byte order, protocol 11.0, the cookie's name and
// data), sent in this machine's byte order as libxcb does; true when the
// server's answer starts with status 1, Success.
bool setup_accepted(int fd, const Xauth *cookie, const timespec &deadline)
{
    unsigned char request[12 + 32 + 256] = {};
    const uint16_t one = 1;
    request[0] = *reinterpret_cast<const unsigned char *>(&one) ? 'l' : 'B';
    const uint16_t name_len = cookie ? cookie->name_length : 0;
    const uint16_t data_len = cookie ? cookie->data_length : 0;
    if (12 + padded(name_len) + padded(data_len) > sizeof request)
        return false; // no cookie of a kind libxcb sends is that long
    const uint16_t head[] = {11, 0, name_len, data_len};
    memcpy(request + 2, head, sizeof head);
    if (cookie) {
        memcpy(request + 12, cookie->name, name_len);
        memcpy(request + 12 + padded(name_len), cookie->data, data_len);
    }
    unsigned char answer[8];
    return send_all(fd, request, 12 + padded(name_len) + padded(data_len), deadline) &&
           receive_all(fd, answer, sizeof answer, deadline) && answer[0] == 1;
}

} // namespace

bool x_server_lets_in(const char *display, int timeout_ms)
{
    char *host = nullptr;
    int number = 0;
    if (!xcb_parse_display(display, &host, &number, nullptr))
        return false;
    const bool local = !*host || strcmp(host, "unix") == 0;
    free(host);
    if (!local)
        return false;
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += (timeout_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    int fd = connect_local(number);
    if (fd < 0)
        return false;
    // The entry libxcb takes for a local socket: this host's name and the
    // display's number. Only the cookie kind is asked for; a host whose
    // file offers the server only the other kind libxcb knows is refused.
    char name[256] = "";
    char digits[16];
    snprintf(digits, sizeof digits, "%d", number);
    char cookie_kind[] = "MIT-MAGIC-COOKIE-1";
    char *kinds[] = {cookie_kind};
    int kind_lengths[] = {(int)strlen(cookie_kind)};
    Xauth *cookie = nullptr;
    if (gethostname(name, sizeof name - 1) == 0)
        cookie = XauGetBestAuthByAddr(FamilyLocal, (unsigned short)strlen(name), name,
                                      (unsigned short)strlen(digits), digits, 1, kinds,
                                      kind_lengths);
    const bool accepted = setup_accepted(fd, cookie, deadline);
    if (cookie)
        XauDisposeAuth(cookie);
    close(fd);
    return accepted;
}
