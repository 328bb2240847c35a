/* SPDX-License-Identifier: MIT */
/*
 * A client of libtarvio's per-device interface, built separately from the
 * library and loading it by file name, as a player would.
 *
 *   tarvio_client LIBRARY COMMAND...
 *     ask Q     asks about Q ("all" for every device, else the device text)
 *               and prints the code and every record; "enc:Q" asks the
 *               encoding question about Q (wherever a question is taken)
 *     nulls     calls with a null list and a null count
 *     names     prints the names of every enumeration value and error code
 *     enc-nulls, enc-names
 *               the same for the encoding interface: its calls with nulls
 *               and a null record, the entry point and rate-control names
 *     marked N Q
 *               asks about Q, then N times more between two access() calls
 *               on /tarvio-repeat-begin and /tarvio-repeat-end, markers for
 *               a system call trace
 *     long L    asks about a text of L bytes: '/' and L - 1 times 'a'
 *     spellings Q N
 *               asks about N other spellings of Q (1 to N slashes put in
 *               front) and prints how many answers differ from the answer
 *               about Q, and how many bytes the heap in use grew by from
 *               after that first answer to after the last
 *     forks N T Q
 *               asks about Q, then forks N children while T threads keep
 *               asking about Q; each child asks once more, and must end
 *               within 3 seconds (SIGALRM); prints how many children got
 *               the same answer, another answer, or hung
 *     fork-held SAY WAIT Q1 Q2
 *               asks about Q1, then has a thread ask about Q2 and forks
 *               once the VA driver says through the FIFO SAY that it is
 *               inside its profile query (the fake driver's "hold SAY
 *               WAIT"; at most 10 seconds); the child asks about Q1, Q2
 *               and, through the first interface, about H.264 (within 10
 *               seconds); then the driver is let go through the FIFO WAIT
 *               and the thread's answer is printed
 *     threads T R Q...
 *               T threads, started together, each ask R times about every Q
 *               (each thread starting at another one); then for each Q every
 *               distinct answer once, with how many times it was given
 *
 * Around the commands it checks that the library leaves the host as it was:
 * environment, signal dispositions, locale, standard streams and
 * descriptors ("@@ host kept", or what changed). Its own lines start with
 * "@@ "; anything else on its output was printed by the library.
 */
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
/* from the sanitizers' allocator interface */
size_t __sanitizer_get_current_allocated_bytes(void);
#else
#include <malloc.h>
#endif

typedef struct tarvio_decoder tarvio_decoder;
typedef struct tarvio_encoder tarvio_encoder;

static struct {
    int (*decoders)(const char *, tarvio_decoder **, size_t *);
    void (*decoders_free)(tarvio_decoder *);
    const tarvio_decoder *(*at)(const tarvio_decoder *, size_t);
    const char *(*pci_address)(const tarvio_decoder *);
    const char *(*render_node)(const tarvio_decoder *);
    const char *(*driver)(const tarvio_decoder *);
    int (*api)(const tarvio_decoder *);
    int (*codec)(const tarvio_decoder *);
    const char *(*profile)(const tarvio_decoder *);
    int (*bit_depth)(const tarvio_decoder *);
    int (*chroma)(const tarvio_decoder *);
    unsigned (*max_width)(const tarvio_decoder *);
    unsigned (*max_height)(const tarvio_decoder *);
    const char *(*codec_name)(int);
    const char *(*api_name)(int);
    const char *(*chroma_name)(int);
    const char *(*strerror_)(int);
    int (*encoders)(const char *, tarvio_encoder **, size_t *);
    void (*encoders_free)(tarvio_encoder *);
    const tarvio_encoder *(*enc_at)(const tarvio_encoder *, size_t);
    const char *(*enc_pci_address)(const tarvio_encoder *);
    const char *(*enc_render_node)(const tarvio_encoder *);
    const char *(*enc_driver)(const tarvio_encoder *);
    int (*enc_api)(const tarvio_encoder *);
    int (*enc_codec)(const tarvio_encoder *);
    const char *(*enc_profile)(const tarvio_encoder *);
    int (*enc_entrypoint)(const tarvio_encoder *);
    int (*enc_bit_depth)(const tarvio_encoder *);
    int (*enc_chroma)(const tarvio_encoder *);
    unsigned (*enc_max_width)(const tarvio_encoder *);
    unsigned (*enc_max_height)(const tarvio_encoder *);
    unsigned (*enc_rate_controls)(const tarvio_encoder *);
    const char *(*entrypoint_name)(int);
    const char *(*rate_control_name)(unsigned);
} lib;

static int find_all(void *h)
{
    static const char *const names[] = {
        "tarvio_decoders", "tarvio_decoders_free", "tarvio_decoder_at",
        "tarvio_decoder_pci_address", "tarvio_decoder_render_node", "tarvio_decoder_driver",
        "tarvio_decoder_api", "tarvio_decoder_codec", "tarvio_decoder_profile",
        "tarvio_decoder_bit_depth", "tarvio_decoder_chroma", "tarvio_decoder_max_width",
        "tarvio_decoder_max_height", "tarvio_codec_name", "tarvio_api_name",
        "tarvio_chroma_name", "tarvio_strerror", "tarvio_encoders", "tarvio_encoders_free",
        "tarvio_encoder_at", "tarvio_encoder_pci_address", "tarvio_encoder_render_node",
        "tarvio_encoder_driver", "tarvio_encoder_api", "tarvio_encoder_codec",
        "tarvio_encoder_profile", "tarvio_encoder_entrypoint", "tarvio_encoder_bit_depth",
        "tarvio_encoder_chroma", "tarvio_encoder_max_width", "tarvio_encoder_max_height",
        "tarvio_encoder_rate_controls", "tarvio_entrypoint_name", "tarvio_rate_control_name"};
    void **slots = (void **)&lib;
    for (size_t i = 0; i < sizeof names / sizeof *names; i++) {
        slots[i] = dlsym(h, names[i]);
        if (!slots[i]) {
            printf("@@ missing %s\n", names[i]);
            return 0;
        }
    }
    return 1;
}

/* ---- The host's state ---- */

enum { STATE = 65536 };

/* Environment, signal dispositions, locale, streams and descriptors as text. */
static void host_state(char *out, size_t size)
{
    extern char **environ;
    size_t len = 0;
#define PUT(...) len += (size_t)snprintf(out + len, len < size ? size - len : 0, __VA_ARGS__)
    for (char **e = environ; *e; e++)
        PUT("env %s\n", *e);
    for (int s = 1; s < NSIG; s++) {
        struct sigaction sa;
        if (sigaction(s, NULL, &sa) == 0)
            PUT("sig %d %p %#x\n", s, (void *)sa.sa_handler, (unsigned)sa.sa_flags);
    }
    PUT("locale %s\n", setlocale(LC_ALL, NULL));
    DIR *d = opendir("/proc/self/fd");
    if (d) {
        struct dirent *e;
        while ((e = readdir(d))) {
            int fd = atoi(e->d_name);
            if (e->d_name[0] == '.' || fd == dirfd(d))
                continue;
            struct stat st;
            char target[256] = "";
            char link[64];
            snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
            ssize_t n = readlink(link, target, sizeof target - 1);
            target[n > 0 ? n : 0] = '\0';
            fstat(fd, &st);
            PUT("fd %d %s ino=%lu fd=%#x fl=%#x\n", fd, target, (unsigned long)st.st_ino,
                (unsigned)fcntl(fd, F_GETFD), (unsigned)fcntl(fd, F_GETFL));
        }
        closedir(d);
    }
#undef PUT
}

/* ---- Answers ---- */

enum { LINE = 16384, MAX_THREADS = 16, MAX_ROUNDS = 8, MAX_QUESTIONS = 8 };

/* The encoding answer about q as "ask enc:Q -> CODE N" and one line a
   record: the decoder's fields with the entry point after the profile and
   the rate-control modes after the size. */
static void encoding_answer(const char *q, char *out, size_t size)
{
    tarvio_encoder *list = (tarvio_encoder *)1;
    size_t n = 99;
    int code = lib.encoders(strcmp(q, "all") == 0 ? NULL : q, &list, &n);
    size_t len = (size_t)snprintf(out, size, "ask enc:%s -> %d %zu%s\n", q, code, n,
                                  code != 0 && list ? " LIST-LEFT" : "");
    for (size_t i = 0; code == 0 && i < n && len < size; i++) {
        const tarvio_encoder *e = lib.enc_at(list, i);
        char modes[256] = "";
        size_t m = 0;
        for (unsigned bit = 1; bit; bit <<= 1)
            if (lib.enc_rate_controls(e) & bit)
                m += (size_t)snprintf(modes + m, m < sizeof modes ? sizeof modes - m : 0, "%s%s",
                                      m ? "," : "", lib.rate_control_name(bit));
        len += (size_t)snprintf(out + len, size - len, "@@   %s|%s|%s|%s|%s|%s|%d|%s|%ux%u|%s|%s\n",
                                lib.enc_pci_address(e), lib.enc_render_node(e),
                                lib.api_name(lib.enc_api(e)), lib.codec_name(lib.enc_codec(e)),
                                lib.enc_profile(e), lib.entrypoint_name(lib.enc_entrypoint(e)),
                                lib.enc_bit_depth(e), lib.chroma_name(lib.enc_chroma(e)),
                                lib.enc_max_width(e), lib.enc_max_height(e), modes,
                                lib.enc_driver(e));
    }
    if (code == 0 && lib.enc_at(list, n) != NULL && len < size)
        snprintf(out + len, size - len, "@@ record %zu past the end\n", n);
    if (code == 0)
        lib.encoders_free(list);
}

/* The answer about q as text: "ask Q -> CODE N" and one line a record. */
static void answer(const char *q, char *out, size_t size)
{
    if (strncmp(q, "enc:", 4) == 0) {
        encoding_answer(q + 4, out, size);
        return;
    }
    tarvio_decoder *list = (tarvio_decoder *)1;
    size_t n = 99;
    int code = lib.decoders(strcmp(q, "all") == 0 ? NULL : q, &list, &n);
    size_t len = (size_t)snprintf(out, size, "ask %s -> %d %zu%s\n", q, code, n,
                                  code != 0 && list ? " LIST-LEFT" : "");
    for (size_t i = 0; code == 0 && i < n && len < size; i++) {
        const tarvio_decoder *d = lib.at(list, i);
        len += (size_t)snprintf(out + len, size - len, "@@   %s|%s|%s|%s|%s|%d|%s|%ux%u|%s\n",
                                lib.pci_address(d), lib.render_node(d), lib.api_name(lib.api(d)),
                                lib.codec_name(lib.codec(d)), lib.profile(d), lib.bit_depth(d),
                                lib.chroma_name(lib.chroma(d)), lib.max_width(d),
                                lib.max_height(d), lib.driver(d));
    }
    if (code == 0 && lib.at(list, n) != NULL && len < size)
        snprintf(out + len, size - len, "@@ record %zu past the end\n", n);
    if (code == 0)
        lib.decoders_free(list);
}

/* Bytes of the heap in use (a sanitizer's heap where it replaces malloc). */
static size_t heap_in_use(void)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

static void spellings(const char *q, int n)
{
    static char want[LINE], got[LINE];
    answer(q, want, sizeof want);
    /* the code, count and records; only the question differs */
    const char *want_answer = strstr(want, " -> ");
    const char *rest = q + strspn(q, "/");
    size_t len = strlen(rest);
    char *text = malloc((size_t)n + len + 1);
    if (!text || !want_answer) {
        printf("@@ spellings: out of memory\n");
        free(text);
        return;
    }
    int differ = 0;
    const size_t before = heap_in_use();
    for (int k = 1; k <= n; k++) {
        memset(text, '/', (size_t)k);
        memcpy(text + k, rest, len + 1);
        answer(text, got, sizeof got);
        const char *got_answer = strstr(got, " -> ");
        differ += !got_answer || strcmp(got_answer, want_answer) != 0;
    }
    const size_t after = heap_in_use();
    free(text);
    printf("@@ spellings %d of %.20s%s%.*s: %d differ, heap +%zd\n", n, q, strlen(q) > 20 ? "..." : "",
           (int)strcspn(want_answer, "\n"), want_answer, differ, (ssize_t)(after - before));
}

struct worker {
    pthread_barrier_t *start;
    int index, rounds, nq;
    char **questions;
    char (*answers)[MAX_ROUNDS][MAX_QUESTIONS][LINE];
};

static void *work(void *arg)
{
    struct worker *w = arg;
    pthread_barrier_wait(w->start);
    for (int r = 0; r < w->rounds; r++)
        for (int k = 0; k < w->nq; k++) {
            int q = (k + w->index) % w->nq;
            answer(w->questions[q], w->answers[0][r][q], LINE);
        }
    return NULL;
}

/* ---- Forks ---- */

static struct {
    const char *q;
    int stop;
} asking;

static void *keep_asking(void *arg)
{
    (void)arg;
    while (!__atomic_load_n(&asking.stop, __ATOMIC_RELAXED)) {
        tarvio_decoder *list;
        size_t n;
        if (lib.decoders(asking.q, &list, &n) == 0)
            lib.decoders_free(list);
    }
    return NULL;
}

static void forks(int n, int t, const char *q)
{
    static char want[LINE], got[LINE];
    answer(q, want, sizeof want);
    pthread_t ids[MAX_THREADS];
    asking.q = q;
    asking.stop = 0;
    for (int i = 0; i < t; i++)
        pthread_create(&ids[i], NULL, keep_asking, NULL);
    /* The children run side by side, so those that hang cost their time
       limit once, not once each. */
    int same = 0, other = 0, hung = 0, started = 0;
    for (int i = 0; i < n; i++) {
        pid_t pid = fork();
        if (pid == 0) {
            alarm(3);
            answer(q, got, sizeof got);
            _exit(strcmp(got, want) == 0 ? 0 : 1);
        }
        if (pid > 0)
            started++;
        else
            other++;
    }
    __atomic_store_n(&asking.stop, 1, __ATOMIC_RELAXED);
    for (int i = 0; i < t; i++)
        pthread_join(ids[i], NULL);
    for (int i = 0; i < started; i++) {
        int status = 0;
        if (wait(&status) < 0)
            other++;
        else if (WIFSIGNALED(status))
            hung++;
        else if (WEXITSTATUS(status) == 0)
            same++;
        else
            other++;
    }
    printf("@@ forks %d: %d same, %d other, %d hung\n", n, same, other, hung);
}

static void *ask_once(void *out)
{
    answer(asking.q, out, LINE);
    return NULL;
}

static void fork_held(void *h, const char *say, const char *wait_fifo, const char *q1,
                      const char *q2)
{
    static char line[LINE], thread_answer[LINE];
    answer(q1, line, sizeof line);
    printf("@@ %s", line);
    /* Open before the driver writes, which it does only to a reader. */
    int heard = open(say, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    pthread_t id;
    asking.q = q2;
    pthread_create(&id, NULL, ask_once, thread_answer);
    struct pollfd p_say = {heard, POLLIN, 0};
    char said[8];
    if (heard < 0 || poll(&p_say, 1, 10000) != 1 || read(heard, said, sizeof said) <= 0)
        printf("@@ the driver was never inside\n");
    /* The driver opened its end before it spoke. */
    int release = open(wait_fifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    int p[2];
    if (pipe(p) != 0)
        return;
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        close(p[0]);
        const char *const qs[] = {q1, q2};
        for (int k = 0; k < 2; k++) {
            answer(qs[k], line, sizeof line);
            dprintf(p[1], "@@ child %s", line);
        }
        unsigned int (*legacy)(int, void *) =
            (unsigned int (*)(int, void *))dlsym(h, "vdp_Iter_decoderInfo");
        /* the record: six 32-bit fields and 512 bytes of text */
        static uint32_t record[6 + 512 / 4];
        if (legacy)
            dprintf(p[1], "@@ child legacy 4 -> %u\n", legacy(4, record));
        _exit(0);
    }
    close(p[1]);
    ssize_t got;
    while ((got = read(p[0], line, sizeof line)) > 0)
        fwrite(line, 1, (size_t)got, stdout);
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status))
        printf("@@ child ended by signal %d\n", WTERMSIG(status));
    else
        printf("@@ child ended with %d\n", WEXITSTATUS(status));
    /* A line rather than the close alone: the child held the descriptor too. */
    if (release >= 0) {
        if (write(release, "go\n", 3) != 3)
            printf("@@ the driver could not be let go\n");
        close(release);
    }
    if (heard >= 0)
        close(heard);
    pthread_join(id, NULL);
    printf("@@ %s", thread_answer);
}

static int threads(int t, int rounds, int nq, char **questions)
{
    if (t < 1 || t > MAX_THREADS || rounds < 1 || rounds > MAX_ROUNDS || nq < 1 ||
        nq > MAX_QUESTIONS)
        return 0;
    static char answers[MAX_THREADS][MAX_ROUNDS][MAX_QUESTIONS][LINE];
    pthread_t ids[MAX_THREADS];
    struct worker w[MAX_THREADS];
    pthread_barrier_t start;
    pthread_barrier_init(&start, NULL, (unsigned)t);
    for (int i = 0; i < t; i++) {
        w[i] = (struct worker){&start, i, rounds, nq, questions, &answers[i]};
        pthread_create(&ids[i], NULL, work, &w[i]);
    }
    for (int i = 0; i < t; i++)
        pthread_join(ids[i], NULL);
    pthread_barrier_destroy(&start);
    for (int q = 0; q < nq; q++) {
        static char seen[MAX_THREADS * MAX_ROUNDS][LINE];
        int times[MAX_THREADS * MAX_ROUNDS], distinct = 0;
        for (int i = 0; i < t; i++)
            for (int r = 0; r < rounds; r++) {
                int k = 0;
                while (k < distinct && strcmp(seen[k], answers[i][r][q]) != 0)
                    k++;
                if (k == distinct) {
                    strcpy(seen[distinct], answers[i][r][q]);
                    times[distinct++] = 0;
                }
                times[k]++;
            }
        for (int k = 0; k < distinct; k++)
            printf("@@ %dx %s", times[k], seen[k]);
    }
    return 1;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: tarvio_client LIBRARY COMMAND...\n");
        return 2;
    }
    static char before[STATE], after[STATE];
    host_state(before, sizeof before);
    void *h = dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL);
    if (!h) {
        printf("@@ dlopen failed: %s\n", dlerror());
        return 1;
    }
    if (!find_all(h))
        return 1;
    for (int i = 2; i < argc; i++) {
        if (strcmp(argv[i], "ask") == 0 && i + 1 < argc) {
            static char line[LINE];
            answer(argv[++i], line, sizeof line);
            printf("@@ %s", line);
        } else if (strcmp(argv[i], "long") == 0 && i + 1 < argc) {
            size_t l = strtoul(argv[++i], NULL, 10);
            char *text = malloc(l + 1);
            if (!text || l < 1) {
                printf("@@ long: bad length\n");
                return 1;
            }
            text[0] = '/';
            memset(text + 1, 'a', l - 1);
            text[l] = '\0';
            tarvio_decoder *list = NULL;
            size_t n = 0;
            int code = lib.decoders(text, &list, &n);
            printf("@@ long %zu -> %d %zu\n", l, code, n);
            if (code == 0)
                lib.decoders_free(list);
            free(text);
        } else if (strcmp(argv[i], "spellings") == 0 && i + 2 < argc) {
            spellings(argv[i + 1], atoi(argv[i + 2]));
            i += 2;
        } else if (strcmp(argv[i], "forks") == 0 && i + 3 < argc) {
            int n = atoi(argv[i + 1]), t = atoi(argv[i + 2]);
            if (t < 1 || t > MAX_THREADS) {
                printf("@@ forks: bad arguments\n");
                return 1;
            }
            forks(n, t, argv[i + 3]);
            i += 3;
        } else if (strcmp(argv[i], "fork-held") == 0 && i + 4 < argc) {
            fork_held(h, argv[i + 1], argv[i + 2], argv[i + 3], argv[i + 4]);
            i += 4;
        } else if (strcmp(argv[i], "nulls") == 0) {
            tarvio_decoder *list = (tarvio_decoder *)1;
            size_t n = 99;
            int a = lib.decoders(NULL, NULL, &n);
            int b = lib.decoders(NULL, &list, NULL);
            printf("@@ nulls %d %zu %d %s\n", a, n, b, list ? "LIST-LEFT" : "null");
            lib.decoders_free(NULL);
            printf("@@ null record: at=%s pci=[%s] node=[%s] driver=[%s] profile=[%s] %d %d %d %d "
                   "%ux%u\n",
                   lib.at(NULL, 0) ? "record" : "null", lib.pci_address(NULL),
                   lib.render_node(NULL), lib.driver(NULL), lib.profile(NULL), lib.api(NULL),
                   lib.codec(NULL), lib.bit_depth(NULL), lib.chroma(NULL), lib.max_width(NULL),
                   lib.max_height(NULL));
        } else if (strcmp(argv[i], "names") == 0) {
            for (int v = 0; v <= 13; v++)
                printf("@@ codec %d %s\n", v, lib.codec_name(v));
            for (int v = 0; v <= 3; v++)
                printf("@@ api %d %s / chroma %s\n", v, lib.api_name(v), lib.chroma_name(v));
            printf("@@ chroma 4 %s, -1 %s\n", lib.chroma_name(4), lib.chroma_name(-1));
            const int codes[] = {0, -EINVAL, -ENODEV, -EIO, -ENOMEM, -EBUSY, -1234};
            for (size_t k = 0; k < sizeof codes / sizeof *codes; k++)
                printf("@@ error %d %s\n", codes[k], lib.strerror_(codes[k]));
        } else if (strcmp(argv[i], "enc-nulls") == 0) {
            tarvio_encoder *list = (tarvio_encoder *)1;
            size_t n = 99;
            int a = lib.encoders(NULL, NULL, &n);
            int b = lib.encoders(NULL, &list, NULL);
            printf("@@ enc-nulls %d %zu %d %s\n", a, n, b, list ? "LIST-LEFT" : "null");
            lib.encoders_free(NULL);
            printf("@@ null encoder: at=%s pci=[%s] node=[%s] driver=[%s] profile=[%s] %d %d %d %d "
                   "%d %ux%u %u\n",
                   lib.enc_at(NULL, 0) ? "record" : "null", lib.enc_pci_address(NULL),
                   lib.enc_render_node(NULL), lib.enc_driver(NULL), lib.enc_profile(NULL),
                   lib.enc_api(NULL), lib.enc_codec(NULL), lib.enc_entrypoint(NULL),
                   lib.enc_bit_depth(NULL), lib.enc_chroma(NULL), lib.enc_max_width(NULL),
                   lib.enc_max_height(NULL), lib.enc_rate_controls(NULL));
        } else if (strcmp(argv[i], "enc-names") == 0) {
            for (int v = -1; v <= 4; v++)
                printf("@@ entrypoint %d %s\n", v, lib.entrypoint_name(v));
            for (unsigned bit = 1; bit <= 0x2000; bit <<= 1)
                printf("@@ rate control %#x %s\n", bit, lib.rate_control_name(bit));
            printf("@@ rate control 0 %s, 0x6 %s\n", lib.rate_control_name(0),
                   lib.rate_control_name(6));
        } else if (strcmp(argv[i], "marked") == 0 && i + 2 < argc) {
            static char line[LINE];
            const long n = atol(argv[i + 1]);
            answer(argv[i + 2], line, sizeof line);
            printf("@@ %s", line);
            access("/tarvio-repeat-begin", F_OK);
            for (long k = 0; k < n; k++)
                answer(argv[i + 2], line, sizeof line);
            access("/tarvio-repeat-end", F_OK);
            i += 2;
        } else if (strcmp(argv[i], "threads") == 0 && i + 3 < argc) {
            int t = atoi(argv[i + 1]), r = atoi(argv[i + 2]);
            int nq = argc - (i + 3);
            if (!threads(t, r, nq, argv + i + 3)) {
                printf("@@ threads: bad arguments\n");
                return 1;
            }
            i = argc;
        } else {
            printf("@@ unknown command %s\n", argv[i]);
            return 1;
        }
    }
    fflush(stdout);
    dlclose(h);
    host_state(after, sizeof after);
    if (strcmp(before, after) == 0) {
        printf("@@ host kept\n");
    } else {
        printf("@@ host changed:\n--- before\n%s--- after\n%s", before, after);
    }
    return 0;
}
