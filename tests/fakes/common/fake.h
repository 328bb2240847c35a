// SPDX-License-Identifier: MIT
/* What every fake shares: the description file an environment variable
 * names, read one directive at a time; logs appended a line at a time; and
 * the "fail_nth N" directive, which makes the Nth counted call of the fake
 * (counted from 1 over the process) fail with the fake's own error. */
#ifndef TARVIO_TEST_FAKE_H
#define TARVIO_TEST_FAKE_H

#include <stdarg.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

struct fake_desc {
    FILE *f;
    int lineno;
    char line[4096];
    char *key;  /* first word of the directive */
    char *rest; /* what follows it, without leading blanks */
    char *text; /* what follows the one blank after it, as it stands */
};

/* Opens the file named by the environment variable var: 1 when open, 0 when
 * var is unset, -1 when the file cannot be read (with a message naming who on
 * standard error, unless who is NULL). */
int fake_desc_open(struct fake_desc *d, const char *var, const char *who);

/* The next directive, skipping blank lines and those whose first word starts
 * with '#'; 0 at the end, when the file is closed. */
int fake_desc_next(struct fake_desc *d);

/* Closes the file early. */
void fake_desc_close(struct fake_desc *d);

/* Appends one line to the file at path; nothing when path is NULL or empty. */
void fake_log(const char *path, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void fake_vlog(const char *path, const char *fmt, va_list ap);

/* The same to the file named by the environment variable var. */
void fake_log_env(const char *var, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

struct fake_calls {
    long made;
    long fail_nth; /* 0: none */
};

/* Takes a "fail_nth N" directive: 1 when it is one, -1 when it is one
 * without a positive count, 0 for any other directive. */
int fake_calls_directive(struct fake_calls *c, const struct fake_desc *d);

/* Counts one call: 1 when it is the one to fail. */
int fake_calls_count(struct fake_calls *c);

#ifdef __cplusplus
}
#endif

#endif
