// SPDX-License-Identifier: MIT
/*
 * A client of libtarvio built separately from it, the way a video player
 * would use it: it loads the library by file name, finds the entry by name,
 * and passes a result record it declares itself (not from the library's
 * header), so a layout mismatch shows up as wrong values.
 *
 *   decoder_client LIBRARY COMMAND...
 *     q N       ask about codec family N; prints the answer and the record
 *     flags     prints the library's interface flags
 *     hw        prints is_hwSupport()
 *     test      runs test_vdpauinfo_main()
 *     sh CMD    runs a shell command between questions
 *     strtok    asks about H264 in the middle of this program's own strtok
 *               walk and checks that the walk goes on undisturbed
 *     threads T R F...
 *               T threads, started together, each ask R times about every
 *               family F (each thread starting at another family); then
 *               for each family every distinct answer once, with how many
 *               times it was given: "@@ Nx q F -> ..."
 *     wlsock    sets WAYLAND_SOCKET to one end of a new socket pair, as a
 *               compositor hands a connection to a program it starts
 *     wlcheck   prints whether WAYLAND_SOCKET and that descriptor are still
 *               as wlsock left them, and closes the descriptor
 *
 * Before loading and after unloading it prints the number of open
 * descriptors. Its own lines start with "@@ ".
 */
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

struct record {
    uint32_t func;
    int32_t is_supported;
    uint32_t max_width;
    uint32_t max_height;
    uint32_t max_level;
    uint32_t max_macroblocks;
    char ret_info[512];
};

/* The record with a guard on each side, to catch writes outside it. */
struct guarded {
    unsigned char before[64];
    struct record rec;
    unsigned char after[64];
};

typedef unsigned int (*query_fn)(int, struct record *);

/* The socket wlsock handed out: its descriptor, text, inode and flags. */
static struct {
    int fd;
    char text[16];
    ino_t ino;
    int fd_flags;
} wl = {-1, "", 0, 0};

static void wl_hand_out(void)
{
    int sv[2];
    struct stat st;
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0 || fstat(sv[0], &st) != 0) {
        printf("@@ wlsock failed\n");
        return;
    }
    close(sv[1]); /* nobody answers on it */
    wl.fd = sv[0];
    wl.ino = st.st_ino;
    wl.fd_flags = fcntl(sv[0], F_GETFD);
    snprintf(wl.text, sizeof wl.text, "%d", sv[0]);
    setenv("WAYLAND_SOCKET", wl.text, 1);
}

static void wl_check(void)
{
    const char *env = getenv("WAYLAND_SOCKET");
    struct stat st;
    int same = wl.fd >= 0 && fstat(wl.fd, &st) == 0 && st.st_ino == wl.ino &&
               fcntl(wl.fd, F_GETFD) == wl.fd_flags;
    printf("@@ wlsock env=%s fd=%s\n", !env ? "unset" : strcmp(env, wl.text) == 0 ? "kept" : "changed",
           same ? "kept" : "changed");
    if (same)
        close(wl.fd);
}

static int count_fds(void)
{
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return -1;
    int n = 0;
    while (readdir(d))
        n++;
    closedir(d);
    return n;
}

static int all_bytes(const unsigned char *p, size_t n, unsigned char v)
{
    for (size_t i = 0; i < n; i++)
        if (p[i] != v)
            return 0;
    return 1;
}

enum { LINE = 1024, MAX_THREADS = 16, MAX_ROUNDS = 8, MAX_FAMILIES = 10 };

/* The answer about one family: "q F -> ..." without a line end. */
static void answer(query_fn query, int family, char *line, size_t size)
{
    struct guarded g;
    memset(&g, 0x5a, sizeof g);
    unsigned int n = query(family, &g.rec);
    fflush(stdout);
    int zero = all_bytes((const unsigned char *)&g.rec, sizeof g.rec, 0);
    int guard = all_bytes(g.before, sizeof g.before, 0x5a) && all_bytes(g.after, sizeof g.after, 0x5a);
    int terminated = memchr(g.rec.ret_info, '\0', sizeof g.rec.ret_info) != NULL;
    snprintf(line, size, "q %d -> %u func=%u sup=%d w=%u h=%u lvl=%u mb=%u zero=%d guard=%s info=[%s]",
             family, n, g.rec.func, g.rec.is_supported, g.rec.max_width, g.rec.max_height,
             g.rec.max_level, g.rec.max_macroblocks, zero, guard ? "ok" : "BROKEN",
             terminated ? g.rec.ret_info : "UNTERMINATED");
}

static void ask(query_fn query, int family)
{
    char line[LINE];
    answer(query, family, line, sizeof line);
    printf("@@ %s\n", line);
}

struct worker {
    query_fn query;
    pthread_barrier_t *start;
    int first, rounds, nfamilies;
    const int *families;
    char (*lines)[MAX_FAMILIES][LINE]; /* [round][family] */
};

static void *work(void *arg)
{
    struct worker *w = arg;
    pthread_barrier_wait(w->start);
    for (int r = 0; r < w->rounds; r++)
        for (int k = 0; k < w->nfamilies; k++) {
            int f = (w->first + k) % w->nfamilies;
            answer(w->query, w->families[f], w->lines[r][f], LINE);
        }
    return NULL;
}

static int ask_in_threads(query_fn query, int threads, int rounds, const int *families,
                          int nfamilies)
{
    if (threads < 1 || threads > MAX_THREADS || rounds < 1 || rounds > MAX_ROUNDS ||
        nfamilies < 1 || nfamilies > MAX_FAMILIES)
        return -1;
    struct worker workers[MAX_THREADS];
    pthread_t ids[MAX_THREADS];
    pthread_barrier_t start;
    pthread_barrier_init(&start, NULL, (unsigned)threads);
    for (int t = 0; t < threads; t++) {
        struct worker *w = &workers[t];
        w->query = query;
        w->start = &start;
        w->first = t % nfamilies;
        w->rounds = rounds;
        w->nfamilies = nfamilies;
        w->families = families;
        w->lines = calloc(MAX_ROUNDS, sizeof *w->lines);
        if (!w->lines || pthread_create(&ids[t], NULL, work, w) != 0) {
            printf("@@ cannot start thread %d\n", t);
            exit(3);
        }
    }
    for (int t = 0; t < threads; t++)
        pthread_join(ids[t], NULL);
    pthread_barrier_destroy(&start);

    for (int f = 0; f < nfamilies; f++) {
        /* Each distinct answer once, at its first place, with its count. */
        for (int t = 0; t < threads; t++)
            for (int r = 0; r < rounds; r++) {
                const char *line = workers[t].lines[r][f];
                int seen_before = 0, times = 0;
                for (int u = 0; u < threads; u++)
                    for (int s = 0; s < rounds; s++) {
                        if (strcmp(workers[u].lines[s][f], line) != 0)
                            continue;
                        if (u < t || (u == t && s < r))
                            seen_before = 1;
                        times++;
                    }
                if (!seen_before)
                    printf("@@ %dx %s\n", times, line);
            }
    }
    for (int t = 0; t < threads; t++)
        free(workers[t].lines);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: decoder_client LIBRARY COMMAND...\n");
        return 2;
    }
    printf("@@ fds-before %d\n", count_fds());
    void *lib = dlopen(argv[1], RTLD_LAZY | RTLD_GLOBAL);
    if (!lib) {
        printf("@@ load failed: %s\n", dlerror());
        return 3;
    }
    query_fn query = (query_fn)dlsym(lib, "vdp_Iter_decoderInfo");
    if (!query) {
        printf("@@ no entry\n");
        dlclose(lib);
        return 3;
    }

    for (int i = 2; i < argc; i++) {
        const char *c = argv[i];
        if (strcmp(c, "q") == 0 && i + 1 < argc) {
            ask(query, atoi(argv[++i]));
        } else if (strcmp(c, "flags") == 0) {
            const unsigned char *va = (const unsigned char *)dlsym(lib, "try_dec_vaapi");
            const unsigned char *vdp = (const unsigned char *)dlsym(lib, "try_dec_vdpau");
            printf("@@ flags vaapi=%d vdpau=%d\n", va ? *va : -1, vdp ? *vdp : -1);
        } else if (strcmp(c, "hw") == 0) {
            uint8_t (*hw)(void) = (uint8_t(*)(void))dlsym(lib, "is_hwSupport");
            int r = hw ? hw() : -1;
            fflush(stdout);
            printf("@@ hw %d\n", r);
        } else if (strcmp(c, "test") == 0) {
            void (*t)(void) = (void (*)(void))dlsym(lib, "test_vdpauinfo_main");
            if (t)
                t();
            printf("\n@@ test %s\n", t ? "ran" : "missing");
        } else if (strcmp(c, "sh") == 0 && i + 1 < argc) {
            fflush(stdout);
            if (system(argv[++i]) != 0)
                printf("@@ sh failed\n");
        } else if (strcmp(c, "threads") == 0 && i + 3 < argc) {
            int threads = atoi(argv[++i]), rounds = atoi(argv[++i]);
            int families[MAX_FAMILIES], n = 0;
            while (i + 1 < argc && n < MAX_FAMILIES && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9')
                families[n++] = atoi(argv[++i]);
            fflush(stdout);
            if (ask_in_threads(query, threads, rounds, families, n) != 0) {
                printf("@@ bad threads command\n");
                return 2;
            }
        } else if (strcmp(c, "strtok") == 0) {
            char text[] = "one,two,three";
            char *first = strtok(text, ",");
            ask(query, 4);
            char *second = strtok(NULL, ",");
            printf("@@ strtok %s %s\n", first ? first : "-", second ? second : "-");
        } else if (strcmp(c, "wlsock") == 0) {
            wl_hand_out();
        } else if (strcmp(c, "wlcheck") == 0) {
            wl_check();
        } else {
            printf("@@ unknown command %s\n", c);
            return 2;
        }
    }

    if (dlclose(lib) != 0)
        printf("@@ dlclose failed\n");
    printf("@@ fds-after %d\n", count_fds());
    return 0;
}
