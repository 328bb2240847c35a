// SPDX-License-Identifier: MIT
// Record lookup in the GPU support database for the decoder library.

#include "libtarvio/csv_parse.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "regular_file.h"

static const char delims[] = ",";

char *remove_quoted(const char *str)
{
    size_t len = strlen(str);
    char *out = (char *)malloc(len + 1);
    if (!out)
        return NULL;
    size_t j = 0;
    for (size_t i = 0; i < len; i++) {
        if (str[i] != '"')
            out[j++] = str[i];
    }
    out[j] = '\0';
    return out;
}

// The library runs inside other programs, so the line is split with the
// re-entrant tokenizer: a client's own strtok position survives a lookup.
// The columns are the same: runs of commas are one separator and leading
// commas are skipped.
char *get_field(char *line, int num)
{
    if (num < 1)
        return NULL;
    char *save = NULL;
    char *tok = strtok_r(line, delims, &save);
    for (int i = 1; tok && i < num; i++)
        tok = strtok_r(NULL, delims, &save);
    return tok ? remove_quoted(tok) : NULL;
}

// Whether column 1 of line, read as get_field reads it (leading commas
// skipped, up to the next comma, double quotes left out), equals ss. Tells
// without copying the line, since all but one line of a lookup are misses.
bool first_field_equals(const char *line, const char *ss)
{
    const char *p = line + strspn(line, delims);
    if (*p == '\0')
        return false; // no first column
    for (; *p != '\0' && *p != ','; p++) {
        if (*p == '"')
            continue;
        if (*p != *ss)
            return false;
        ss++;
    }
    return *ss == '\0';
}

// A database file as a stream, or null when it is missing or not a regular
// file.
static FILE *open_database(const char *path)
{
    int fd = open_regular_file(path);
    if (fd < 0)
        return NULL;
    FILE *fp = fdopen(fd, "r");
    if (!fp)
        close(fd);
    return fp;
}

// The next line that fits buffer (size - 1 characters, line feed
// included, or fewer at the end of the file); a longer line is skipped
// whole, so that neither its tail nor its possibly cut head is taken for a
// record. False at the end of the file.
static bool read_line(char *buffer, size_t size, FILE *fp)
{
    for (;;) {
        // fgets leaves the last byte alone unless it fills the buffer;
        // testing it also sees lines that hold a zero byte.
        buffer[size - 1] = '\1';
        if (!fgets_unlocked(buffer, (int)size, fp))
            return false;
        if (buffer[size - 1] != '\0' || buffer[size - 2] == '\n')
            return true;
        int c = getc_unlocked(fp);
        if (c == EOF)
            return true;
        while (c != '\n' && c != EOF)
            c = getc_unlocked(fp);
    }
}

char *csv_search_files(const char *ss, const char *first, const char *fallback)
{
    FILE *fp = open_database(first);
    if (!fp) {
        fp = open_database(fallback);
        printf("open system csv  \n");
        if (!fp)
            return NULL;
    }

    char buffer[1024];
    char *result = NULL;
    while (read_line(buffer, sizeof buffer, fp)) {
        if (first_field_equals(buffer, ss)) {
            char *copy = strdup(buffer);
            if (copy)
                result = get_field(copy, ecodec_support);
            free(copy);
            break;
        }
    }
    fclose(fp);
    return result;
}

char *csv_search(const char *ss)
{
    return csv_search_files(ss, TARVIO_CSV_LOCAL, TARVIO_CSV_SYSTEM);
}
