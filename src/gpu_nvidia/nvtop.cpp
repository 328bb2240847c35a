// SPDX-License-Identifier: MIT
// NVIDIA status report: one snapshot of device 0 through the vendor's
// management library, loaded by file name at run time.

#include "gpu_nvidia/extract_tarvio.h"
#include "gpu_nvidia/nvtop_facts.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "tarvio_config.h"
#include "util/text.h"

namespace {

// Takes one snapshot of the first NVIDIA device through a library opened at run time, then writes
// it as text. nvml_collect checks for the file, loads it, fills this table of entry points,
// initialises, counts the devices, queries device 0, and shuts down and unloads again, recording
// in an NvmlReport how far it got. The writers work from that report alone, after the library has
// been closed, so text that comes from the library must be copied into the report before dlclose.
struct nvml_api {
    nvmlInit_fn Init;
    nvmlErrorString_fn ErrorString;
    nvmlDeviceGetHandleByIndex_fn GetHandleByIndex;
    nvmlDeviceGetName_fn GetName;
    nvmlDeviceGetClockInfo_fn GetClockInfo;
    nvmlDeviceGetMaxClockInfo_fn GetMaxClockInfo;
    nvmlDeviceGetUtilizationRates_fn GetUtilizationRates;
    nvmlDeviceGetMemoryInfo_fn GetMemoryInfo;
    nvmlDeviceGetCurrPcieLinkGeneration_fn GetCurrPcieLinkGeneration;
    nvmlDeviceGetCurrPcieLinkWidth_fn GetCurrPcieLinkWidth;
    nvmlDeviceGetPcieThroughput_fn GetPcieThroughput;
    nvmlDeviceGetFanSpeed_fn GetFanSpeed;
    nvmlDeviceGetTemperature_fn GetTemperature;
    nvmlDeviceGetPowerUsage_fn GetPowerUsage;
    nvmlDeviceGetEnforcedPowerLimit_fn GetEnforcedPowerLimit;
    nvmlDeviceGetEncoderUtilization_fn GetEncoderUtilization;
    nvmlDeviceGetDecoderUtilization_fn GetDecoderUtilization;
    nvmlDeviceGetCount_fn GetCount;
    nvmlShutdown_fn Shutdown;
};

// Never handed to the library.
const nvmlReturn_t missing_entry = NVML_TARVIO_MISSING_ENTRY;

// Every entry point by name, looked up in this order. An entry point the
// library lacks stays null and is never called; its name is noted.
void lookup_all(void *lib, nvml_api &api, std::vector<std::string> *missing)
{
    // The caller hands over an uninitialised table, so each member needs a row here; one without a
    // row would hold an undetermined pointer that the null test in call cannot catch.
    const struct {
        const char *name;
        void **slot;
    } entries[] = {
        {"nvmlInit", (void **)&api.Init},
        {"nvmlErrorString", (void **)&api.ErrorString},
        {"nvmlDeviceGetHandleByIndex", (void **)&api.GetHandleByIndex},
        {"nvmlDeviceGetName", (void **)&api.GetName},
        {"nvmlDeviceGetClockInfo", (void **)&api.GetClockInfo},
        {"nvmlDeviceGetMaxClockInfo", (void **)&api.GetMaxClockInfo},
        {"nvmlDeviceGetUtilizationRates", (void **)&api.GetUtilizationRates},
        {"nvmlDeviceGetMemoryInfo", (void **)&api.GetMemoryInfo},
        {"nvmlDeviceGetCurrPcieLinkGeneration", (void **)&api.GetCurrPcieLinkGeneration},
        {"nvmlDeviceGetCurrPcieLinkWidth", (void **)&api.GetCurrPcieLinkWidth},
        {"nvmlDeviceGetPcieThroughput", (void **)&api.GetPcieThroughput},
        {"nvmlDeviceGetFanSpeed", (void **)&api.GetFanSpeed},
        {"nvmlDeviceGetTemperature", (void **)&api.GetTemperature},
        {"nvmlDeviceGetPowerUsage", (void **)&api.GetPowerUsage},
        {"nvmlDeviceGetEnforcedPowerLimit", (void **)&api.GetEnforcedPowerLimit},
        {"nvmlDeviceGetEncoderUtilization", (void **)&api.GetEncoderUtilization},
        {"nvmlDeviceGetDecoderUtilization", (void **)&api.GetDecoderUtilization},
        {"nvmlDeviceGetCount", (void **)&api.GetCount},
        {"nvmlShutdown", (void **)&api.Shutdown},
    };
    for (const auto &e : entries) {
        // Stored through void ** as POSIX shows for function pointers.
        *e.slot = dlsym(lib, e.name);
        if (!*e.slot)
            missing->push_back(e.name);
    }
}

// Calls an entry point when the library has it.
template <typename Fn, typename... Args> nvmlReturn_t call(Fn fn, Args... args)
{
    // A missing entry becomes an ordinary failure status. The output arguments are then left
    // untouched, so callers must look at the status before using them.
    return fn ? fn(args...) : missing_entry;
}

// The text may live inside the library, so callers store it in a std::string before unloading.
const char *status_text(const nvml_api &api, nvmlReturn_t st)
{
    // This status is the report's own, so it is answered here and not passed to ErrorString.
    if (st == missing_entry)
        return "entry point not found";
    // A missing ErrorString and a null answer from it both end in the fallback text.
    const char *s = api.ErrorString ? api.ErrorString(st) : NULL;
    return s ? s : "unknown error";
}

// The queries of device 0, each whatever the others gave; a figure is kept
// only when its query succeeded.
void query_device(const nvml_api &api, nvmlDevice_t h, NvmlReport *r)
{
    char gpu_name[64];
    if (call(api.GetName, h, gpu_name, (unsigned int)sizeof gpu_name) == NVML_SUCCESS) {
        // The assignment below reads up to a null byte; forcing one into the last place bounds it
        // even if all 64 bytes were filled.
        gpu_name[sizeof gpu_name - 1] = '\0';
        r->name = gpu_name;
    }

    // Scratch shared by the queries below. After a failed query v may still hold the previous
    // figure, which is why each keep call gets the status along with the value.
    unsigned int v = 0, w = 0;
    // The order of the keep calls is the order of the lines in the text report. NvmlFigure stores
    // the name as a bare pointer, so pass string literals.
    auto keep = [&](nvmlReturn_t st, const char *name, uint64_t value,
                    NvmlFigure::Kind kind = NvmlFigure::plain) {
        if (st == NVML_SUCCESS)
            r->figures.push_back({name, value, kind});
    };
    nvmlReturn_t st;

    st = call(api.GetClockInfo, h, NVML_CLOCK_GRAPHICS, &v);
    keep(st, "gpu_clock_speed", v);
    st = call(api.GetClockInfo, h, NVML_CLOCK_MEM, &v);
    keep(st, "mem_clock_speed", v);
    st = call(api.GetMaxClockInfo, h, NVML_CLOCK_GRAPHICS, &v);
    keep(st, "gpu_clock_speed_max", v);
    st = call(api.GetMaxClockInfo, h, NVML_CLOCK_MEM, &v);
    keep(st, "mem_clock_speed_max", v);

    // One query fills both rates, so they are kept or dropped together on the same status; the
    // three memory figures below work the same way.
    nvmlUtilization_t util = {0, 0};
    st = call(api.GetUtilizationRates, h, &util);
    keep(st, "gpu_util_rate", util.gpu, NvmlFigure::rate);
    keep(st, "mem_util_rate", util.memory, NvmlFigure::rate);

    nvmlMemory_t mem = {0, 0, 0};
    st = call(api.GetMemoryInfo, h, &mem);
    keep(st, "free_memory", mem.free, NvmlFigure::memory);
    keep(st, "used_memory", mem.used, NvmlFigure::memory);
    keep(st, "total_memory", mem.total, NvmlFigure::memory);

    st = call(api.GetCurrPcieLinkGeneration, h, &v);
    keep(st, "cur_pcie_link_gen", v);
    st = call(api.GetCurrPcieLinkWidth, h, &v);
    keep(st, "cur_pcie_link_width", v);
    st = call(api.GetPcieThroughput, h, NVML_PCIE_UTIL_TX_BYTES, &v);
    keep(st, "pcie_tx", v);
    st = call(api.GetPcieThroughput, h, NVML_PCIE_UTIL_RX_BYTES, &v);
    keep(st, "pcie_rx", v);
    st = call(api.GetFanSpeed, h, &v);
    keep(st, "fan_speed", v);
    st = call(api.GetTemperature, h, NVML_TEMPERATURE_GPU, &v);
    keep(st, "gpu_temp", v);
    st = call(api.GetPowerUsage, h, &v);
    keep(st, "power_draw", v);
    st = call(api.GetEnforcedPowerLimit, h, &v);
    keep(st, "power_draw_max", v);

    // Utilisation and sampling period come as a pair.
    st = call(api.GetEncoderUtilization, h, &v, &w);
    keep(st, "encoder_rate", v);
    keep(st, "encoder_sampling", w);
    st = call(api.GetDecoderUtilization, h, &v, &w);
    keep(st, "decoder_rate", v);
    keep(st, "decoder_sampling", w);
}

} // namespace

void clean_device_info(unsigned int num_devs, device_info *dev_info)
{
    // A null array is accepted whatever num_devs says.
    if (!dev_info)
        return;
    // The inner arrays go first, because their pointers are read from the block that is freed
    // last. Null pointers among them are fine for free.
    for (unsigned int i = 0; i < num_devs; i++) {
        free(dev_info[i].graphic_procs);
        free(dev_info[i].compute_procs);
        free(dev_info[i].process_infos);
    }
    free(dev_info);
}

void PRINTF_NULL(const char *format, ...)
{
    (void)format;
}

// The two early returns happen while no library is open and need no cleanup. Once dlopen has
// succeeded, each path runs on to the shutdown and dlclose at the end.
NvmlReport nvml_collect(void)
{
    NvmlReport r;
    char name[256];
    // At most 204 characters and the null byte are written. The same string is tested, loaded and
    // reported, so the report names the path that was really tried.
    snprintf(name, 205, "%s/libnvidia-ml.so", TARVIO_LIBDIR);
    r.library = name;

    // Tested ahead of dlopen so that an absent file can be told from one that will not load. Any
    // failure of access counts as no_file, and errno gives the cause.
    if (access(name, F_OK) != 0) {
        r.stage = NvmlReport::no_file;
        r.code = errno;
        r.message = strerror(errno);
        return r;
    }
    // The last argument replaces a value already set, and the change stays in the process
    // environment after this function returns.
    setenv("ESCDELAY", "10", 1);
    void *lib = dlopen(name, RTLD_LAZY | RTLD_GLOBAL);
    if (!lib) {
        r.stage = NvmlReport::not_loaded;
        // dlerror may return null, and building a std::string from null is undefined, hence the
        // empty text instead.
        const char *why = dlerror();
        r.message = why ? why : "";
        return r;
    }

    // Left uninitialised on purpose of order: lookup_all writes the slots, null ones included,
    // before the first call.
    nvml_api api;
    lookup_all(lib, api, &r.missing_entries);

    nvmlReturn_t st = call(api.Init);
    if (st != NVML_SUCCESS) {
        r.stage = NvmlReport::init_failed;
        // A library without nvmlInit lands here too, with code -1 and the text "entry point not
        // found".
        r.code = st;
        r.message = status_text(api, st);
    } else {
        unsigned int count = 0;
        st = call(api.GetCount, &count);
        if (st != NVML_SUCCESS) {
            r.stage = NvmlReport::count_failed;
            r.code = st;
            r.message = status_text(api, st);
        } else {
            // Reached with a count of 0 as well; device 0 is then not queried and the name and
            // figures stay empty.
            r.stage = NvmlReport::counted;
            r.count = count;
            if (count > 0) {
                // Queries after a failed lookup get a null handle, never an
                // undetermined one.
                nvmlDevice_t handle = NULL;
                r.have_handle = call(api.GetHandleByIndex, 0u, &handle) == NVML_SUCCESS;
                if (!r.have_handle)
                    handle = NULL;
                query_device(api, handle, &r);
            }
        }
    }

    // Runs after a failed init or count too, and its status is ignored. It has to precede dlclose,
    // after which the pointers in api lead nowhere.
    call(api.Shutdown);
    dlclose(lib);
    return r;
}

void nvml_write_diagnostics(const NvmlReport &r)
{
    // Names appear in lookup order. For the stages no_file and not_loaded the list is empty, since
    // the lookup did not run.
    for (const std::string &entry : r.missing_entries)
        fprintf(stderr, "%s: entry point %s not found\n", r.library.c_str(), entry.c_str());
    if (r.stage == NvmlReport::init_failed)
        fprintf(stderr, "Impossible to initialize nvidia nvml : %s\n", terminal_text(r.message).c_str());
    else if (r.stage == NvmlReport::count_failed)
        fprintf(stderr, "Impossible to get the number of devices : %s\n", terminal_text(r.message).c_str());
}

void nvml_write_text(const NvmlReport &r)
{
    const char *name = r.library.c_str();
    if (r.stage == NvmlReport::no_file) {
        printf("no  %s  exist \n", name);
        return;
    }
    if (r.stage == NvmlReport::not_loaded) {
        printf("open %s  fail\n", name);
        return;
    }
    printf("open %s ok\n", name);
    // Written after the line that says the library opened and before the stage test, so missing
    // entry points are named even when init or the count failed.
    nvml_write_diagnostics(r);
    if (r.stage != NvmlReport::counted)
        return;
    if (r.count == 0) {
        printf("No GPU left to monitor.\n");
        return;
    }
    printf("gpu_numbers:%d\n", (int)r.count);
    if (!r.have_handle)
        printf("-debugfail; nvmlDeviceGetHandleByIndex\n");
    // A missing name gets a line of its own, whereas a figure whose query failed simply has no
    // line below.
    if (r.name)
        printf(":: gpu_name:%s\n", terminal_text(*r.name).c_str());
    else
        printf("-debugfail; nvmlDeviceGetName\n");
    for (const NvmlFigure &f : r.figures) {
        // Values are narrowed to int for printing. Memory is shifted first, so 8589934592 bytes
        // becomes 8192 before the cast and prints as "8192 (m)".
        switch (f.kind) {
        case NvmlFigure::plain: printf(":: %s:%d\n", f.name, (int)f.value); break;
        case NvmlFigure::rate: printf(":: %s:%d \n", f.name, (int)f.value); break;
        // Whole mebibytes.
        case NvmlFigure::memory: printf(":: %s:%d (m)\n", f.name, (int)(f.value >> 20)); break;
        }
    }
}

void nvtop_man(void)
{
    nvml_write_text(nvml_collect());
}
