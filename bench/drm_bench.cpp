// SPDX-License-Identifier: MIT
// One walk of the DRM clients' fdinfo (drm_read) against the floor of the
// same files opened and read by a minimal C loop, on a fixture /proc tree.
//
//   tarvio_drm_bench [benchmark options] PROC_ROOT

#include <benchmark/benchmark.h>
#include <stdio.h>

#include "gpu_sysfs/drm_clients.h"
#include "drm_walk_floor.h"

namespace {

const char *proc_root = nullptr;

void BM_drm_walk(benchmark::State &state)
{
    size_t clients = 0;
    for (auto _ : state) {
        DrmReading r = drm_read(proc_root);
        clients = r.clients.size();
        benchmark::DoNotOptimize(r);
    }
    state.counters["clients"] = (double)clients;
}

void BM_floor(benchmark::State &state)
{
    size_t files = 0;
    for (auto _ : state) {
        files = 0;
        size_t bytes = drm_walk_floor(proc_root, &files);
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["clients"] = (double)files;
}

} // namespace

BENCHMARK(BM_drm_walk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_floor)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        fprintf(stderr, "usage: %s [benchmark options] PROC_ROOT\n", argv[0]);
        return 2;
    }
    proc_root = argv[1];
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
