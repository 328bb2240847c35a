// SPDX-License-Identifier: MIT
#include "fake.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

// Reads a description file one directive at a time, appends log lines and counts calls up to a
// chosen failure. Opening comes first because it clears the struct; with no file open, the read
// loop simply ends. Each read overwrites the line buffer that key, text and rest point into, so
// copy what must last.
int fake_desc_open(struct fake_desc *d, const char *var, const char *who)
{
    memset(d, 0, sizeof *d);
    const char *path = getenv(var);
    if (!path)
        return 0;
    d->f = fopen(path, "re");
    if (!d->f) {
        if (who)
            fprintf(stderr, "%s: cannot read %s: %s\n", who, path, strerror(errno));
        return -1;
    }
    return 1;
}

int fake_desc_next(struct fake_desc *d)
{
    while (d->f && fgets(d->line, sizeof d->line, d->f)) {
        d->lineno++;
        d->line[strcspn(d->line, "\r\n")] = '\0';
        char *p = d->line + strspn(d->line, " \t");
        if (*p == '\0' || *p == '#')
            continue;
        d->key = p;
        p += strcspn(p, " \t");
        // A lone word leaves p on the terminator, so text and rest become empty strings.
        if (*p)
            *p++ = '\0';
        // For "name  x" with two blanks, text is " x" and rest is "x".
        d->text = p;
        d->rest = p + strspn(p, " \t");
        return 1;
    }
    fake_desc_close(d);
    return 0;
}

void fake_desc_close(struct fake_desc *d)
{
    if (d->f)
        fclose(d->f);
    // Lets a close after the end of the file do nothing.
    d->f = NULL;
}

void fake_vlog(const char *path, const char *fmt, va_list ap)
{
    if (!path || !*path)
        return;
    FILE *f = fopen(path, "ae");
    if (!f)
        return;
    vfprintf(f, fmt, ap);
    fputc('\n', f);
    fclose(f);
}

void fake_log(const char *path, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fake_vlog(path, fmt, ap);
    va_end(ap);
}

void fake_log_env(const char *var, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fake_vlog(getenv(var), fmt, ap);
    va_end(ap);
}

int fake_calls_directive(struct fake_calls *c, const struct fake_desc *d)
{
    if (strcmp(d->key, "fail_nth") != 0)
        return 0;
    char *end;
    long n = strtol(d->rest, &end, 0);
    // "3 x" and "0" give -1; "0x10" counts as 16.
    if (end == d->rest || n < 1 || *(end + strspn(end, " \t")) != '\0')
        return -1;
    c->fail_nth = n;
    return 1;
}

int fake_calls_count(struct fake_calls *c)
{
    // With made at 0 and fail_nth 2, successive calls return 0, 1, 0.
    return ++c->made == c->fail_nth;
}
