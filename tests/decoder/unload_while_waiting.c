/* SPDX-License-Identifier: MIT */
/* A host that unloads the decoder library while the library's VDPAU worker
 * still waits on an X server that stopped answering, and only then has the
 * server let that connection go, so that the worker runs on after the
 * dlclose.
 *
 *     unload_while_waiting LIBRARY SOCKET
 *
 * asks for every device's decoders and prints "@@ asked -> CODE N", unloads
 * the library, sends "G" to the fake X server on the socket file SOCKET
 * (tests/fakes/xserver, mode "stall": it closes the connections it keeps
 * waiting), and a second later prints "@@ alive": the worker's code must
 * still be there when its connection ends. */
#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

typedef int (*decoders_fn)(const char *, void **, size_t *);
typedef void (*free_fn)(void *);

int main(int argc, char **argv)
{
    if (argc != 3) {
        printf("@@ usage: unload_while_waiting LIBRARY SOCKET\n");
        return 1;
    }
    void *h = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    decoders_fn decoders = h ? (decoders_fn)dlsym(h, "tarvio_decoders") : NULL;
    free_fn release = h ? (free_fn)dlsym(h, "tarvio_decoders_free") : NULL;
    if (!decoders || !release) {
        printf("@@ library unusable: %s\n", dlerror());
        return 1;
    }
    void *list = NULL;
    size_t n = 0;
    int code = decoders(NULL, &list, &n);
    printf("@@ asked -> %d %zu\n", code, n);
    fflush(stdout);
    release(list);
    dlclose(h);

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un a;
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, argv[2], sizeof a.sun_path - 1);
    if (fd < 0 || connect(fd, (struct sockaddr *)&a, sizeof a) != 0 || write(fd, "G", 1) != 1) {
        printf("@@ cannot reach the X server\n");
        return 1;
    }
    close(fd);
    sleep(1);
    printf("@@ alive\n");
    return 0;
}
