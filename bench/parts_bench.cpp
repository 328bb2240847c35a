// SPDX-License-Identifier: MIT
// Where a warm decoder query spends its time: the PCI rescan and the
// database lookup of the query's code (from the library's own objects),
// each beside the plain I/O it cannot avoid. Run like tarvio_query_bench.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "libtarvio/csv_parse.h"
#include "io_floor.h"
#include "lspci/sysfs_pcidev.h"

namespace {

const char sysfs_dir[] = "/sys/bus/pci/devices";
const char db_path[] = "../config/tarviolib.csv";

void BM_rescan(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(sysfs_populate_entries());
}

void BM_rescan_floor(benchmark::State &state)
{
    size_t bytes = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(tarvio_bench::floor_sysfs(sysfs_dir, &bytes));
}

// The lookup of the first display controller, which is what a warm query
// makes once its interface is chosen.
void BM_db_lookup(benchmark::State &state)
{
    sysfs_populate_entries();
    pci_dev_driver d = sysfs_read_MediaDevInfo(0);
    char key[32];
    snprintf(key, sizeof key, "%04x:%04x", d.base.vendor_id, d.base.device_id);
    for (auto _ : state) {
        char *text = csv_search(key);
        benchmark::DoNotOptimize(text);
        free(text);
    }
}

void BM_db_floor(benchmark::State &state)
{
    size_t bytes = 0;
    for (auto _ : state)
        tarvio_bench::floor_database(db_path, &bytes);
    benchmark::DoNotOptimize(bytes);
}

BENCHMARK(BM_rescan)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_rescan_floor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_db_lookup)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_db_floor)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
