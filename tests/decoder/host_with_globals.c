// SPDX-License-Identifier: MIT
/*
 * A host program that defines, and exports (it is linked with -rdynamic),
 * objects and a function of its own under names the library also exports.
 * It loads the library by file name, asks about one codec family, and
 * prints the answer and the state of its own objects:
 *
 *   @@ q FAMILY -> RESULT info=[LIST]
 *   @@ host display=own|changed vaapi=N vdpau=N namec=TEXT tmpc=TEXT opens=N
 *
 * A library whose references bind to the host's definitions writes the
 * host's variables, builds its list from the host's texts and calls the
 * host's function.
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct record {
    unsigned int func;
    int is_supported;
    unsigned int max_width;
    unsigned int max_height;
    unsigned int max_level;
    unsigned int max_macroblocks;
    char ret_info[512];
};

/* The host's own objects, unrelated to the library's. */
static int own_display;
void *display = &own_display;
unsigned char try_dec_vaapi = 0;
unsigned char try_dec_vdpau = 0;
char namec[4] = "##";
char tmpc[2] = ";";

static int opens;
void *va_open_display(void)
{
    opens++;
    return NULL;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: host_with_globals LIBRARY FAMILY\n");
        return 2;
    }
    void *lib = dlopen(argv[1], RTLD_LAZY | RTLD_GLOBAL);
    if (!lib) {
        printf("@@ load failed: %s\n", dlerror());
        return 3;
    }
    unsigned int (*query)(int, struct record *) =
        (unsigned int (*)(int, struct record *))dlsym(lib, "vdp_Iter_decoderInfo");
    if (!query) {
        printf("@@ no entry\n");
        return 3;
    }
    struct record rec;
    int family = atoi(argv[2]);
    unsigned int n = query(family, &rec);
    fflush(stdout);
    printf("@@ q %d -> %u info=[%s]\n", family, n, rec.ret_info);
    printf("@@ host display=%s vaapi=%d vdpau=%d namec=%s tmpc=%s opens=%d\n",
           display == &own_display ? "own" : "changed", try_dec_vaapi, try_dec_vdpau, namec, tmpc,
           opens);
    dlclose(lib);
    return 0;
}
