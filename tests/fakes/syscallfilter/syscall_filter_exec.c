// SPDX-License-Identifier: MIT
// Runs a program under the system-call filter that systemd installs for a
// service with SystemCallFilter= (an allow list), SystemCallErrorNumber=EPERM
// and, when asked, MemoryDenyWriteExecute=yes:
//
//   syscall_filter_exec [--deny-write-execute] ALLOWED PROGRAM [ARG]...
//
// ALLOWED is a file of system-call names, one a line. Every other call of
// the native architecture fails with EPERM; a name this architecture lacks
// is passed over, as systemd passes it over. Calls of other architectures
// end the process. Exits with 127 when the filter cannot be installed or
// the program cannot be run.

#include <errno.h>
#include <seccomp.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

static int fail(const char *what, int err)
{
    fprintf(stderr, "syscall_filter_exec: %s: %s\n", what, strerror(err));
    return 127;
}

// What MemoryDenyWriteExecute= refuses: memory both writable and
// executable, and making memory executable after it is mapped.
static int deny_write_execute(void)
{
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (!ctx)
        return fail("seccomp_init", ENOMEM);
    const scmp_datum_t wx = PROT_WRITE | PROT_EXEC;
    int r = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(mmap), 1,
                             SCMP_A2(SCMP_CMP_MASKED_EQ, wx, wx));
    if (r == 0)
        r = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(mprotect), 1,
                             SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, PROT_EXEC));
    if (r == 0)
        r = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(pkey_mprotect), 1,
                             SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, PROT_EXEC));
    if (r == 0)
        r = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(shmat), 1,
                             SCMP_A2(SCMP_CMP_MASKED_EQ, SHM_EXEC, SHM_EXEC));
    if (r == 0)
        r = seccomp_load(ctx);
    seccomp_release(ctx);
    return r == 0 ? 0 : fail("the write-execute filter", -r);
}

static int allow_only(const char *file)
{
    FILE *f = fopen(file, "re");
    if (!f)
        return fail(file, errno);
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (!ctx) {
        fclose(f);
        return fail("seccomp_init", ENOMEM);
    }
    char name[128];
    int r = 0;
    while (r == 0 && fgets(name, sizeof name, f)) {
        name[strcspn(name, "\n")] = '\0';
        const int nr = *name ? seccomp_syscall_resolve_name(name) : __NR_SCMP_ERROR;
        if (nr != __NR_SCMP_ERROR)
            r = seccomp_rule_add(ctx, SCMP_ACT_ALLOW, nr, 0);
    }
    fclose(f);
    if (r == 0)
        r = seccomp_load(ctx);
    seccomp_release(ctx);
    return r == 0 ? 0 : fail("the allow list", -r);
}

int main(int argc, char **argv)
{
    int arg = 1;
    const int mdwe = arg < argc && strcmp(argv[arg], "--deny-write-execute") == 0;
    arg += mdwe;
    if (argc - arg < 2) {
        fprintf(stderr, "usage: %s [--deny-write-execute] ALLOWED PROGRAM [ARG]...\n", argv[0]);
        return 127;
    }
    // The write-execute filter first: the allow list may not allow loading
    // another filter.
    if ((mdwe && deny_write_execute() != 0) || allow_only(argv[arg]) != 0)
        return 127;
    execv(argv[arg + 1], argv + arg + 1);
    return fail(argv[arg + 1], errno);
}
