// SPDX-License-Identifier: MIT
// The NVIDIA report's per-device record and its validity bits.
#ifndef TARVIO_EXTRACT_TARVIO_H
#define TARVIO_EXTRACT_TARVIO_H

#include <stddef.h>
#include <stdint.h>

#include "gpu_nvidia/nvml.h"

#ifdef __cplusplus
extern "C" {
#endif

// Lays out a per-device record of figures for the NVIDIA report, with a packed bitmap telling
// which figures are valid. The enumerators before the end marker are bit positions; the macros
// set, clear and test such a bit in the record's valid array, whose length follows from that end
// marker. Process arrays hang off the record by pointer and are released with it by
// clean_device_info.
enum dev_info_valid {
    device_name_valid = 0,
    gpu_clock_speed_valid,
    gpu_clock_speed_max_valid,
    mem_clock_speed_valid,
    mem_clock_speed_max_valid,
    gpu_util_rate_valid,
    mem_util_rate_valid,
    encoder_rate_valid,
    encoder_sampling_valid,
    decoder_rate_valid,
    decoder_sampling_valid,
    free_memory_valid,
    total_memory_valid,
    used_memory_valid,
    cur_pcie_link_gen_valid,
    max_pcie_link_gen_valid,
    cur_pcie_link_width_valid,
    max_pcie_link_width_valid,
    pcie_rx_valid,
    pcie_tx_valid,
    fan_speed_valid,
    gpu_temp_valid,
    gpu_temp_slowdown_valid,
    gpu_temp_shutdown_valid,
    power_draw_valid,
    power_draw_max_valid,
    valid_max_val,
};

// Rounds up: 26 positions give (26 + 7) / 8 = 4 bytes, while 26 / 8 would give 3 and leave bits 24
// and 25 without room.
#define VALID_BYTES ((valid_max_val + 7) / 8)

// Bit n of the validity bytes is bit n % 8 of byte n / 8.
#define SET_VALID(n, valid) ((valid)[(n) / 8] |= (unsigned char)(1u << ((n) % 8)))
// Both macro arguments appear in parentheses and n is expanded twice, so pass an n without side
// effects.
#define RESET_VALID(n, valid) ((valid)[(n) / 8] &= (unsigned char)~(1u << ((n) % 8)))
// Yields 0 or 1. For fan_speed_valid, which is 20, it reads byte 2 and shifts bit 4 down.
#define IS_VALID(n, valid) (((valid)[(n) / 8] >> ((n) % 8)) & 1u)

typedef struct gpu_process {
    int64_t pid;
    char *process_name;
    char *user_name;
    uint64_t used_memory;
    uintptr_t cpu_memory_virt;
    uintptr_t cpu_memory_res;
    double cpu_usage;
} gpu_process;

typedef struct device_info {
    nvmlDevice_t device_handle;
    char device_name[64];
    uint32_t gpu_clock_speed;
    uint32_t gpu_clock_speed_max;
    uint32_t mem_clock_speed;
    uint32_t mem_clock_speed_max;
    uint32_t gpu_util_rate;
    uint32_t mem_util_rate;
    uint32_t encoder_rate;
    uint32_t encoder_sampling;
    uint32_t decoder_rate;
    uint32_t decoder_sampling;
    uint64_t free_memory;
    uint64_t total_memory;
    uint64_t used_memory;
    uint32_t cur_pcie_link_gen;
    uint32_t max_pcie_link_gen;
    uint32_t cur_pcie_link_width;
    uint32_t max_pcie_link_width;
    uint32_t pcie_rx;
    uint32_t pcie_tx;
    uint32_t fan_speed;
    uint32_t gpu_temp;
    uint32_t gpu_temp_slowdown;
    uint32_t gpu_temp_shutdown;
    uint32_t power_draw;
    uint32_t power_draw_max;
    uint32_t size_proc_buffers;
    uint32_t num_compute_procs;
    uint32_t num_graphical_procs;
    // This pointer and the next two go to free in clean_device_info, so each must be null or a
    // heap block.
    gpu_process *graphic_procs;
    gpu_process *compute_procs;
    nvmlProcessInfo_t *process_infos;
    unsigned char valid[VALID_BYTES];
} device_info;

// Holds for 25 to 32 positions; a 33rd would enlarge the record and stop the build here.
static_assert(VALID_BYTES == 4, "26 validity bits fit in four bytes");

// Prints the NVIDIA management-library report of device 0.
void nvtop_man(void);
// Frees the process arrays of num_devs records, then the array itself.
void clean_device_info(unsigned int num_devs, device_info *dev_info);
// A print call that prints nothing.
void PRINTF_NULL(const char *format, ...);

#ifdef __cplusplus
}
#endif

#endif
