// SPDX-License-Identifier: MIT
/* Runs a command a number of times and prints, as JSON, the CPU time
 * (user + system, milliseconds) and the peak resident memory (kilobytes) of
 * each run, from the kernel's accounting of the waited-for child. A small C
 * program, so that what the child inherits before exec (and the kernel
 * keeps in its peak) is next to nothing.
 *
 *   tarvio_child_usage RUNS OUTFILE COMMAND [ARGS...]
 *
 * The command's standard output goes to OUTFILE (/dev/null to drop it). */

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s RUNS OUTFILE COMMAND [ARGS...]\n", argv[0]);
        return 2;
    }
    int runs = atoi(argv[1]);
    const char *outfile = argv[2];
    double cpu[1000];
    long rss[1000];
    int status[1000];
    if (runs < 1 || runs > 1000)
        return 2;
    for (int i = 0; i < runs; i++) {
        pid_t pid = fork();
        if (pid < 0) {
            perror("fork");
            return 1;
        }
        if (pid == 0) {
            int fd = open(outfile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0)
                _exit(126);
            execvp(argv[3], argv + 3);
            _exit(127);
        }
        int st = 0;
        struct rusage ru;
        if (wait4(pid, &st, 0, &ru) < 0) {
            perror("wait4");
            return 1;
        }
        cpu[i] = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
                 (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
        rss[i] = ru.ru_maxrss;
        status[i] = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    char sep = ' ';
    printf("{\"cpu_ms\": [");
    for (int i = 0; i < runs; i++, sep = ',')
        printf("%c%.3f", sep, cpu[i]);
    printf("], \"maxrss_kb\": [");
    sep = ' ';
    for (int i = 0; i < runs; i++, sep = ',')
        printf("%c%ld", sep, rss[i]);
    printf("], \"status\": [");
    sep = ' ';
    for (int i = 0; i < runs; i++, sep = ',')
        printf("%c%d", sep, status[i]);
    printf("]}\n");
    return 0;
}
