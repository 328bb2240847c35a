// SPDX-License-Identifier: MIT
#include "options/options.h"

#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>

#include "util/decimal.h"

namespace {

const char opts[] = "uadthvlq:";
// --json has no short letter: it returns a value no letter has.
enum {
    opt_json = 0x100,
    opt_diagnose = 0x101,
    opt_watch = 0x102,
    opt_count = 0x103,
    opt_prometheus = 0x104,
    opt_driver_timeout = 0x105
};
const struct option long_opts[] = {
    {"json", no_argument, NULL, opt_json},
    {"diagnose", no_argument, NULL, opt_diagnose},
    {"watch", optional_argument, NULL, opt_watch},
    {"count", required_argument, NULL, opt_count},
    {"prometheus", optional_argument, NULL, opt_prometheus},
    {"driver-timeout", required_argument, NULL, opt_driver_timeout},
    {"vdpau", no_argument, NULL, 'u'},   {"va", no_argument, NULL, 'a'},
    {"top", no_argument, NULL, 't'},     {"version", no_argument, NULL, 'v'},
    {"help", no_argument, NULL, 'h'},    {"list", no_argument, NULL, 'l'},
    {"query", required_argument, NULL, 'q'},
    {"query-gpu", required_argument, NULL, 'q'}, // the name the usage text gives
    {NULL, 0, NULL, 0},
};

// The word after an option whose value, being optional, is only ever
// joined to it ("--watch=5"): when it is an operand, it is that value given
// apart, which the option would go on without. getopt leaves what follows
// the option it has just returned where it stands.
const char *detached_value(int argc, char **argv)
{
    if (optarg || optind >= argc)
        return nullptr;
    const char *next = argv[optind];
    return next[0] != '-' || next[1] == '\0' ? next : nullptr;
}

} // namespace

// getopt_long's own messages are left on, and the first -h, -v or unreadable
// option ends the reading there, as the options after it do not count.
// The reports' runs (text, --json, --prometheus) ignore operands, as they
// always have; the watch mode refuses them, and any run refuses a value of
// --watch or --prometheus written apart from its option, so that
// "--watch 5" or "--prometheus FILE" does not run as if no value were given.
RunOptions read_options(int argc, char **argv)
{
    RunOptions o;
    const char *stray = nullptr, *stray_of = nullptr;
    int c;
    while ((c = getopt_long(argc, argv, opts, long_opts, NULL)) != -1) {
        if ((c == opt_watch || c == opt_prometheus) && !stray &&
            (stray = detached_value(argc, argv)))
            stray_of = c == opt_watch ? "--watch" : "--prometheus";
        switch (c) {
        case 'u': o.vdpau = true; break;
        case 'a': o.va = true; break;
        case 'd': o.dec = true; break;
        case 't': o.top = true; break;
        case 'l': o.listlib = true; break;
        case 'q':
            if (!optarg)
                exit(1);
            o.query = optarg;
            break;
        case opt_json: o.json = true; break;
        case opt_diagnose: o.diagnose = true; break;
        case opt_watch:
            o.watch = true;
            if (optarg && !watch_period(optarg, &o.watching.period_us)) {
                fprintf(stderr, "%s: --watch: '%s' is no number of seconds from 0.1 to 3600\n",
                        argv[0], optarg);
                o.action = RunOptions::unreadable;
                return o;
            }
            break;
        case opt_count:
            o.counted = true;
            if (!watch_count(optarg, &o.watching.count)) {
                fprintf(stderr, "%s: --count: '%s' is no whole number from 1\n", argv[0], optarg);
                o.action = RunOptions::unreadable;
                return o;
            }
            break;
        case opt_driver_timeout:
            if (!decimal_seconds(optarg, 0.5, 3600, &o.driver_timeout)) {
                fprintf(stderr,
                        "%s: --driver-timeout: '%s' is no number of seconds from 0.5 to 3600\n",
                        argv[0], optarg);
                o.action = RunOptions::unreadable;
                return o;
            }
            o.driver_timeout_text = optarg;
            break;
        case opt_prometheus:
            o.metrics = true;
            o.metrics_file = optarg;
            break;
        case 'h': o.action = RunOptions::help; return o;
        case 'v': o.action = RunOptions::version; return o;
        default: o.action = RunOptions::unreadable; return o;
        }
    }
    if (stray) {
        fprintf(stderr, "%s: unexpected operand '%s'; %s takes its value as %s=VALUE\n", argv[0],
                stray, stray_of, stray_of);
        o.action = RunOptions::unreadable;
        return o;
    }
    if (o.watch && optind < argc) {
        fprintf(stderr, "%s: unexpected operand '%s'\n", argv[0], argv[optind]);
        o.action = RunOptions::unreadable;
        return o;
    }
    // The watch mode's output is its stream alone; -t is what it watches.
    const char *refused = o.counted && !o.watch ? "--count needs --watch"
                          : o.watch && (o.vdpau || o.va || o.dec || o.listlib || o.query || o.diagnose)
                              ? "--watch takes no report option but -t"
                          : o.watch && o.metrics && !o.metrics_file
                              ? "--watch takes --prometheus only with a FILE"
                              : nullptr;
    if (refused) {
        fprintf(stderr, "%s: %s\n", argv[0], refused);
        o.action = RunOptions::unreadable;
    }
    o.watching.json = o.json;
    o.watching.metrics_file = o.metrics_file;
    return o;
}

