// SPDX-License-Identifier: MIT
// NVIDIA status report: one snapshot of device 0 through the vendor's
// management library, loaded by file name at run time.

#include "extract_tarvio.h"
#include "nvtop_facts.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "tarvio_config.h"

namespace {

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
// library lacks stays null and is never called.
void lookup_all(void *lib, const char *path, nvml_api &api)
{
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
            fprintf(stderr, "%s: entry point %s not found\n", path, e.name);
    }
}

// Calls an entry point when the library has it.
template <typename Fn, typename... Args> nvmlReturn_t call(Fn fn, Args... args)
{
    return fn ? fn(args...) : missing_entry;
}

const char *status_text(const nvml_api &api, nvmlReturn_t st)
{
    if (st == missing_entry)
        return "entry point not found";
    const char *s = api.ErrorString ? api.ErrorString(st) : NULL;
    return s ? s : "unknown error";
}

// True when the device's name was had.
bool query_device(const nvml_api &api, device_info *d, char *gpu_name, unsigned int name_len)
{
    nvmlDevice_t h = d->device_handle;
    unsigned char *valid = d->valid;
    unsigned int v = 0, w = 0;

    const bool named = call(api.GetName, h, gpu_name, name_len) == NVML_SUCCESS;
    if (named) {
        gpu_name[name_len - 1] = '\0';
        printf(":: gpu_name:%s\n", gpu_name);
    } else {
        printf("-debugfail; nvmlDeviceGetName\n");
    }

    // One value, one validity bit, one line.
    auto one = [&](nvmlReturn_t st, uint32_t &field, int bit, const char *fmt) {
        if (st == NVML_SUCCESS) {
            field = v;
            SET_VALID(bit, valid);
            printf(fmt, (int)field);
        } else {
            field = 0;
            RESET_VALID(bit, valid);
        }
    };

    one(call(api.GetClockInfo, h, NVML_CLOCK_GRAPHICS, &v), d->gpu_clock_speed,
        gpu_clock_speed_valid, ":: gpu_clock_speed:%d\n");
    one(call(api.GetClockInfo, h, NVML_CLOCK_MEM, &v), d->mem_clock_speed, mem_clock_speed_valid,
        ":: mem_clock_speed:%d\n");
    one(call(api.GetMaxClockInfo, h, NVML_CLOCK_GRAPHICS, &v), d->gpu_clock_speed_max,
        gpu_clock_speed_max_valid, ":: gpu_clock_speed_max:%d\n");
    one(call(api.GetMaxClockInfo, h, NVML_CLOCK_MEM, &v), d->mem_clock_speed_max,
        mem_clock_speed_max_valid, ":: mem_clock_speed_max:%d\n");

    nvmlUtilization_t util = {0, 0};
    if (call(api.GetUtilizationRates, h, &util) == NVML_SUCCESS) {
        d->gpu_util_rate = util.gpu;
        d->mem_util_rate = util.memory;
        SET_VALID(gpu_util_rate_valid, valid);
        SET_VALID(mem_util_rate_valid, valid);
        printf(":: gpu_util_rate:%d \n", (int)d->gpu_util_rate);
        printf(":: mem_util_rate:%d \n", (int)d->mem_util_rate);
    } else {
        d->gpu_util_rate = d->mem_util_rate = 0;
        RESET_VALID(gpu_util_rate_valid, valid);
        RESET_VALID(mem_util_rate_valid, valid);
    }

    nvmlMemory_t mem = {0, 0, 0};
    if (call(api.GetMemoryInfo, h, &mem) == NVML_SUCCESS) {
        d->free_memory = mem.free;
        d->total_memory = mem.total;
        d->used_memory = mem.used;
        SET_VALID(free_memory_valid, valid);
        SET_VALID(total_memory_valid, valid);
        SET_VALID(used_memory_valid, valid);
        // Whole mebibytes.
        printf(":: free_memory:%d (m)\n", (int)(d->free_memory >> 20));
        printf(":: used_memory:%d (m)\n", (int)(d->used_memory >> 20));
        printf(":: total_memory:%d (m)\n", (int)(d->total_memory >> 20));
    } else {
        d->free_memory = d->total_memory = d->used_memory = 0;
        RESET_VALID(free_memory_valid, valid);
        RESET_VALID(total_memory_valid, valid);
        RESET_VALID(used_memory_valid, valid);
    }

    one(call(api.GetCurrPcieLinkGeneration, h, &v), d->cur_pcie_link_gen,
        cur_pcie_link_gen_valid, ":: cur_pcie_link_gen:%d\n");
    one(call(api.GetCurrPcieLinkWidth, h, &v), d->cur_pcie_link_width,
        cur_pcie_link_width_valid, ":: cur_pcie_link_width:%d\n");
    one(call(api.GetPcieThroughput, h, NVML_PCIE_UTIL_TX_BYTES, &v), d->pcie_tx, pcie_tx_valid,
        ":: pcie_tx:%d\n");
    one(call(api.GetPcieThroughput, h, NVML_PCIE_UTIL_RX_BYTES, &v), d->pcie_rx, pcie_rx_valid,
        ":: pcie_rx:%d\n");
    one(call(api.GetFanSpeed, h, &v), d->fan_speed, fan_speed_valid, ":: fan_speed:%d\n");
    one(call(api.GetTemperature, h, NVML_TEMPERATURE_GPU, &v), d->gpu_temp, gpu_temp_valid,
        ":: gpu_temp:%d\n");
    one(call(api.GetPowerUsage, h, &v), d->power_draw, power_draw_valid, ":: power_draw:%d\n");
    one(call(api.GetEnforcedPowerLimit, h, &v), d->power_draw_max, power_draw_max_valid,
        ":: power_draw_max:%d\n");

    // Utilisation and sampling period come as a pair.
    auto pair = [&](nvmlReturn_t st, uint32_t &rate, uint32_t &sampling, int rate_bit,
                    int sampling_bit, const char *rate_fmt, const char *sampling_fmt) {
        if (st == NVML_SUCCESS) {
            rate = v;
            sampling = w;
            SET_VALID(rate_bit, valid);
            SET_VALID(sampling_bit, valid);
            printf(rate_fmt, (int)rate);
            printf(sampling_fmt, (int)sampling);
        } else {
            rate = sampling = 0;
            RESET_VALID(rate_bit, valid);
            RESET_VALID(sampling_bit, valid);
        }
    };
    pair(call(api.GetEncoderUtilization, h, &v, &w), d->encoder_rate, d->encoder_sampling,
         encoder_rate_valid, encoder_sampling_valid, ":: encoder_rate:%d\n",
         ":: encoder_sampling:%d\n");
    pair(call(api.GetDecoderUtilization, h, &v, &w), d->decoder_rate, d->decoder_sampling,
         decoder_rate_valid, decoder_sampling_valid, ":: decoder_rate:%d\n",
         ":: decoder_sampling:%d\n");
    return named;
}

} // namespace

void clean_device_info(unsigned int num_devs, device_info *dev_info)
{
    if (!dev_info)
        return;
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

void nvtop_man(void)
{
    nvtop_collect(NULL);
}

void nvtop_collect(NvmlFacts *facts)
{
    char name[256];
    char gpu_name[64];
    snprintf(name, 205, "%s/libnvidia-ml.so", TARVIO_LIBDIR);
    auto failed = [&](const char *step, int code, const char *message) {
        if (facts) {
            facts->failed = step;
            facts->code = code;
            facts->message = message ? message : "";
        }
    };
    if (facts)
        facts->library = name;

    if (access(name, F_OK) != 0) {
        failed("access", errno, strerror(errno));
        printf("no  %s  exist \n", name);
        return;
    }
    setenv("ESCDELAY", "10", 1);
    void *lib = dlopen(name, RTLD_LAZY | RTLD_GLOBAL);
    if (!lib) {
        failed("dlopen", 0, dlerror());
        printf("open %s  fail\n", name);
        return;
    }
    printf("open %s ok\n", name);

    nvml_api api;
    lookup_all(lib, name, api);

    nvmlReturn_t st = call(api.Init);
    if (st != NVML_SUCCESS) {
        const char *why = status_text(api, st);
        failed("nvmlInit", st, why);
        fprintf(stderr, "Impossible to initialize nvidia nvml : %s\n", why);
    } else {
        unsigned int count = 0;
        st = call(api.GetCount, &count);
        if (facts && st == NVML_SUCCESS) {
            facts->have_count = true;
            facts->count = count;
        }
        if (st != NVML_SUCCESS) {
            const char *why = status_text(api, st);
            failed("nvmlDeviceGetCount", st, why);
            fprintf(stderr, "Impossible to get the number of devices : %s\n", why);
        } else if (count == 0) {
            printf("No GPU left to monitor.\n");
        } else {
            printf("gpu_numbers:%d\n", (int)count);
            device_info *dev_info = (device_info *)calloc(1, sizeof(device_info));
            if (!dev_info) {
                printf("Out of memory for the device record\n");
            } else {
                // Queries after a failed lookup get a null handle, never an
                // undetermined one.
                nvmlDevice_t handle = NULL;
                if (call(api.GetHandleByIndex, 0u, &handle) != NVML_SUCCESS) {
                    handle = NULL;
                    printf("-debugfail; nvmlDeviceGetHandleByIndex\n");
                }
                dev_info->device_handle = handle;
                gpu_name[0] = '\0';
                const bool named = query_device(api, dev_info, gpu_name, sizeof gpu_name);
                if (facts) {
                    facts->have_handle = handle != NULL;
                    facts->have_name = named;
                    facts->name = gpu_name;
                    facts->info = *dev_info;
                    facts->info.graphic_procs = NULL;
                    facts->info.compute_procs = NULL;
                    facts->info.process_infos = NULL;
                }
                clean_device_info(1, dev_info);
            }
        }
    }

    call(api.Shutdown);
    dlclose(lib);
}
