// SPDX-License-Identifier: MIT
/* A stand-in for the NVIDIA management library with test-controlled values.
 * The description file named by TARVIO_FAKE_NVML holds "key values" lines:
 *
 *   count 2                  devices
 *   name GeForce GTX 1050 Ti device name (rest of the line)
 *   clock 0 1392             current clock of a clock type
 *   maxclock 2 3504          maximum clock of a clock type
 *   util 37 12               gpu and memory utilisation
 *   memory TOTAL FREE USED   bytes
 *   pcie_gen 3 / pcie_width 16
 *   pcie 0 1200              throughput of a counter
 *   fan 45 / temp 0 61 / power 75123 / power_limit 75000
 *   encoder 5 167000 / decoder 9 167000   utilisation and sampling period
 *   fail nvmlDeviceGetFanSpeed 3           this entry point returns status 3
 *   fail_nth 5               the 5th call (counted from 1 over every entry
 *                            point but nvmlErrorString) returns
 *                            NVML_ERROR_UNKNOWN (999)
 *
 * A value that is not described makes its query fail with status 3. Every
 * call is logged with its arguments to the file named by TARVIO_FAKE_NVML_LOG,
 * and so is the unloading of the library. Built with FAKE_NVML_PARTIAL the
 * library lacks nvmlDeviceGetTemperature and nvmlShutdown. */

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fake.h"

#define EXPORT __attribute__((visibility("default")))
#define NOT_DESCRIBED 3
#define ERROR_UNKNOWN 999

typedef struct { unsigned int gpu, memory; } util_t;
typedef struct { unsigned long long total, free, used; } memory_t;

struct value {
    int set;
    unsigned long long v[3];
};

static struct {
    int loaded;
    struct value count, util, memory, pcie_gen, pcie_width, fan, power, power_limit, encoder,
        decoder;
    struct value clock[4], maxclock[4], pcie[2], temp[2];
    int has_name;
    char name[256];
    char fail_name[16][64];
    int fail_status[16];
    int nfail;
    struct fake_calls calls;
} d;

static int device0; /* the handle of device 0 is its address */

#define logf_(...) fake_log_env("TARVIO_FAKE_NVML_LOG", __VA_ARGS__)

__attribute__((destructor)) static void unloaded(void)
{
    logf_("unload");
}

static void put(struct value *val, const char *arg, int n)
{
    int got = 0;
    char *end;
    for (int i = 0; i < n; i++) {
        val->v[i] = strtoull(arg, &end, 0);
        if (end == arg)
            break;
        arg = end;
        got++;
    }
    val->set = got == n;
}

static void load(void)
{
    if (d.loaded)
        return;
    d.loaded = 1;
    struct fake_desc f;
    fake_desc_open(&f, "TARVIO_FAKE_NVML", NULL);
    while (fake_desc_next(&f)) {
        const char *key = f.key, *arg = f.rest;
        char *end;
        if (fake_calls_directive(&d.calls, &f))
            continue;
        if (strcmp(key, "count") == 0) put(&d.count, arg, 1);
        else if (strcmp(key, "util") == 0) put(&d.util, arg, 2);
        else if (strcmp(key, "memory") == 0) put(&d.memory, arg, 3);
        else if (strcmp(key, "pcie_gen") == 0) put(&d.pcie_gen, arg, 1);
        else if (strcmp(key, "pcie_width") == 0) put(&d.pcie_width, arg, 1);
        else if (strcmp(key, "fan") == 0) put(&d.fan, arg, 1);
        else if (strcmp(key, "power") == 0) put(&d.power, arg, 1);
        else if (strcmp(key, "power_limit") == 0) put(&d.power_limit, arg, 1);
        else if (strcmp(key, "encoder") == 0) put(&d.encoder, arg, 2);
        else if (strcmp(key, "decoder") == 0) put(&d.decoder, arg, 2);
        else if (strcmp(key, "clock") == 0 || strcmp(key, "maxclock") == 0 ||
                 strcmp(key, "pcie") == 0 || strcmp(key, "temp") == 0) {
            unsigned long sel = strtoul(arg, &end, 0);
            struct value *tab = key[0] == 'c' ? d.clock : key[0] == 'm' ? d.maxclock
                                : key[0] == 'p' ? d.pcie : d.temp;
            unsigned long size = key[0] == 'c' || key[0] == 'm' ? 4 : 2;
            if (sel < size)
                put(&tab[sel], end, 1);
        } else if (strcmp(key, "name") == 0) {
            d.has_name = 1;
            snprintf(d.name, sizeof d.name, "%s", arg);
        } else if (strcmp(key, "fail") == 0 && d.nfail < 16) {
            int st = NOT_DESCRIBED;
            if (sscanf(arg, "%63s %d", d.fail_name[d.nfail], &st) >= 1) {
                d.fail_status[d.nfail] = st;
                d.nfail++;
            }
        }
    }
}

/* 0, or the status a "fail" or "fail_nth" line gives this call of the
 * entry point. Every entry point but nvmlErrorString asks once per call. */
static int failing(const char *fn)
{
    load();
    if (fake_calls_count(&d.calls))
        return ERROR_UNKNOWN;
    for (int i = 0; i < d.nfail; i++)
        if (strcmp(d.fail_name[i], fn) == 0)
            return d.fail_status[i];
    return 0;
}

static const char *handle_name(const void *h)
{
    return h == &device0 ? "dev0" : h ? "other" : "null";
}

EXPORT int nvmlInit(void)
{
    const char *esc = getenv("ESCDELAY");
    logf_("nvmlInit ESCDELAY=%s", esc ? esc : "(unset)");
    return failing("nvmlInit");
}

EXPORT const char *nvmlErrorString(int status)
{
    static char text[64];
    logf_("nvmlErrorString %d", status);
    snprintf(text, sizeof text, "fake status %d", status);
    return text;
}

EXPORT int nvmlDeviceGetCount(unsigned int *count)
{
    logf_("nvmlDeviceGetCount");
    int st = failing("nvmlDeviceGetCount");
    if (st)
        return st;
    if (!d.count.set)
        return NOT_DESCRIBED;
    *count = (unsigned int)d.count.v[0];
    return 0;
}

EXPORT int nvmlDeviceGetHandleByIndex(unsigned int index, void **handle)
{
    logf_("nvmlDeviceGetHandleByIndex %u", index);
    int st = failing("nvmlDeviceGetHandleByIndex");
    if (st)
        return st;
    *handle = &device0;
    return 0;
}

EXPORT int nvmlDeviceGetName(void *h, char *name, unsigned int length)
{
    logf_("nvmlDeviceGetName %s %u", handle_name(h), length);
    int st = failing("nvmlDeviceGetName");
    if (st)
        return st;
    if (!d.has_name)
        return NOT_DESCRIBED;
    snprintf(name, length, "%s", d.name);
    return 0;
}

/* One value out of a described table, or the failure status. */
static int answer(const char *fn, const struct value *val, unsigned int *out1, unsigned int *out2)
{
    int st = failing(fn);
    if (st)
        return st;
    if (!val->set)
        return NOT_DESCRIBED;
    *out1 = (unsigned int)val->v[0];
    if (out2)
        *out2 = (unsigned int)val->v[1];
    return 0;
}

EXPORT int nvmlDeviceGetClockInfo(void *h, int type, unsigned int *clock)
{
    logf_("nvmlDeviceGetClockInfo %s %d", handle_name(h), type);
    if (type < 0 || type > 3)
        return NOT_DESCRIBED;
    return answer("nvmlDeviceGetClockInfo", &d.clock[type], clock, NULL);
}

EXPORT int nvmlDeviceGetMaxClockInfo(void *h, int type, unsigned int *clock)
{
    logf_("nvmlDeviceGetMaxClockInfo %s %d", handle_name(h), type);
    if (type < 0 || type > 3)
        return NOT_DESCRIBED;
    return answer("nvmlDeviceGetMaxClockInfo", &d.maxclock[type], clock, NULL);
}

EXPORT int nvmlDeviceGetUtilizationRates(void *h, util_t *u)
{
    logf_("nvmlDeviceGetUtilizationRates %s", handle_name(h));
    return answer("nvmlDeviceGetUtilizationRates", &d.util, &u->gpu, &u->memory);
}

EXPORT int nvmlDeviceGetMemoryInfo(void *h, memory_t *m)
{
    logf_("nvmlDeviceGetMemoryInfo %s", handle_name(h));
    int st = failing("nvmlDeviceGetMemoryInfo");
    if (st)
        return st;
    if (!d.memory.set)
        return NOT_DESCRIBED;
    m->total = d.memory.v[0];
    m->free = d.memory.v[1];
    m->used = d.memory.v[2];
    return 0;
}

EXPORT int nvmlDeviceGetCurrPcieLinkGeneration(void *h, unsigned int *gen)
{
    logf_("nvmlDeviceGetCurrPcieLinkGeneration %s", handle_name(h));
    return answer("nvmlDeviceGetCurrPcieLinkGeneration", &d.pcie_gen, gen, NULL);
}

EXPORT int nvmlDeviceGetCurrPcieLinkWidth(void *h, unsigned int *width)
{
    logf_("nvmlDeviceGetCurrPcieLinkWidth %s", handle_name(h));
    return answer("nvmlDeviceGetCurrPcieLinkWidth", &d.pcie_width, width, NULL);
}

EXPORT int nvmlDeviceGetPcieThroughput(void *h, int counter, unsigned int *value)
{
    logf_("nvmlDeviceGetPcieThroughput %s %d", handle_name(h), counter);
    if (counter < 0 || counter > 1)
        return NOT_DESCRIBED;
    return answer("nvmlDeviceGetPcieThroughput", &d.pcie[counter], value, NULL);
}

EXPORT int nvmlDeviceGetFanSpeed(void *h, unsigned int *speed)
{
    logf_("nvmlDeviceGetFanSpeed %s", handle_name(h));
    return answer("nvmlDeviceGetFanSpeed", &d.fan, speed, NULL);
}

#ifndef FAKE_NVML_PARTIAL
EXPORT int nvmlDeviceGetTemperature(void *h, int sensor, unsigned int *temp)
{
    logf_("nvmlDeviceGetTemperature %s %d", handle_name(h), sensor);
    if (sensor < 0 || sensor > 1)
        return NOT_DESCRIBED;
    return answer("nvmlDeviceGetTemperature", &d.temp[sensor], temp, NULL);
}
#endif

EXPORT int nvmlDeviceGetPowerUsage(void *h, unsigned int *power)
{
    logf_("nvmlDeviceGetPowerUsage %s", handle_name(h));
    return answer("nvmlDeviceGetPowerUsage", &d.power, power, NULL);
}

EXPORT int nvmlDeviceGetEnforcedPowerLimit(void *h, unsigned int *limit)
{
    logf_("nvmlDeviceGetEnforcedPowerLimit %s", handle_name(h));
    return answer("nvmlDeviceGetEnforcedPowerLimit", &d.power_limit, limit, NULL);
}

EXPORT int nvmlDeviceGetEncoderUtilization(void *h, unsigned int *util, unsigned int *period)
{
    logf_("nvmlDeviceGetEncoderUtilization %s", handle_name(h));
    return answer("nvmlDeviceGetEncoderUtilization", &d.encoder, util, period);
}

EXPORT int nvmlDeviceGetDecoderUtilization(void *h, unsigned int *util, unsigned int *period)
{
    logf_("nvmlDeviceGetDecoderUtilization %s", handle_name(h));
    return answer("nvmlDeviceGetDecoderUtilization", &d.decoder, util, period);
}

#ifndef FAKE_NVML_PARTIAL
EXPORT int nvmlShutdown(void)
{
    logf_("nvmlShutdown");
    return failing("nvmlShutdown");
}
#endif
