// SPDX-License-Identifier: MIT
// The warm decoder query of libtarvio.so against the I/O it cannot avoid.
//
// Run it on a simulated machine (tools/bench.sh does): a fixture PCI tree
// over /sys/bus/pci/devices and the working directory chosen so that
// ../config/tarviolib.csv is the database the library reads. The library's
// own lines go to standard output; give --benchmark_out for the figures.
//
//   tarvio_query_bench [benchmark options]   the query and the floor
//   tarvio_query_bench --footprint           resident memory and live heap
//                                            blocks after 100 and 10,000
//                                            queries

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "alloc_count.h"
#include "io_floor.h"
#include "libtarvio_decoder.h"

namespace {

const char sysfs_dir[] = "/sys/bus/pci/devices";
const char db_path[] = "../config/tarviolib.csv";

using tarvio_bench::alloc_counts;

int floor_pass(size_t *bytes)
{
    int displays = tarvio_bench::floor_sysfs(sysfs_dir, bytes);
    tarvio_bench::floor_database(db_path, bytes);
    return displays;
}

void add_alloc_counter(benchmark::State &state, tarvio_bench::AllocCounts before)
{
    tarvio_bench::AllocCounts after = alloc_counts();
    state.counters["allocs"] = benchmark::Counter((double)(after.allocations - before.allocations),
                                                  benchmark::Counter::kAvgIterations);
}

void BM_warm_query(benchmark::State &state)
{
    VDP_Decoder_t record;
    tarvio_bench::AllocCounts before = alloc_counts();
    for (auto _ : state) {
        unsigned int n = vdp_Iter_decoderInfo(H264, &record);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(record);
    }
    add_alloc_counter(state, before);
}

void BM_io_floor(benchmark::State &state)
{
    size_t bytes = 0;
    tarvio_bench::AllocCounts before = alloc_counts();
    for (auto _ : state)
        benchmark::DoNotOptimize(floor_pass(&bytes));
    add_alloc_counter(state, before);
}

BENCHMARK(BM_warm_query)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_io_floor)->Unit(benchmark::kMicrosecond);

long rss_kb()
{
    char buf[4096];
    if (tarvio_bench::read_file("/proc/self/status", buf, sizeof buf) == 0)
        return -1;
    const char *p = strstr(buf, "VmRSS:");
    return p ? strtol(p + 6, NULL, 10) : -1;
}

// Resident memory and live heap blocks after 100 and after 10,000 queries
// over every family, on stderr as name=value pairs.
int footprint()
{
    VDP_Decoder_t record;
    long rss[2];
    long long live[2];
    int done = 0;
    for (int mark = 0; mark < 2; mark++) {
        int until = mark == 0 ? 100 : 10000;
        for (; done < until; done++)
            vdp_Iter_decoderInfo((decoder_profile)(done % 10), &record);
        fflush(stdout);
        rss[mark] = rss_kb();
        tarvio_bench::AllocCounts c = alloc_counts();
        live[mark] = (long long)(c.allocations - c.releases);
    }
    fprintf(stderr,
            "rss_kb_after_100=%ld rss_kb_after_10000=%ld live_blocks_after_100=%lld "
            "live_blocks_after_10000=%lld\n",
            rss[0], rss[1], live[0], live[1]);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    size_t bytes = 0;
    if (floor_pass(&bytes) == 0) {
        fprintf(stderr, "%s: no display controller under %s; run it through tools/bench.sh\n",
                argv[0], sysfs_dir);
        return 2;
    }
    if (argc > 1 && strcmp(argv[1], "--footprint") == 0)
        return footprint();

    // The first query probes the drivers; the benchmark measures the ones
    // after it.
    VDP_Decoder_t record;
    vdp_Iter_decoderInfo(H264, &record);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
