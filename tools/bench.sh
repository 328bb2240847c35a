#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs what the benchmarks need, builds a Release tree in build-bench with
# the benchmarks, and runs them all: prints a table of ratios against peers
# and floors beside their bars (see docs/performance.md). Run as root: the
# benchmarks run on simulated machines in private mount namespaces.
#   tools/bench.sh [--quick] [--only startup,query,listing,sampler,decoders,encoders,drm]
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/deps.sh" hyperfine pciutils libbenchmark-dev python3 strace xvfb
dir="$top/build-bench"
cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DTARVIO_BUILD_TESTS=OFF -DTARVIO_BENCH=ON >/dev/null
cmake --build "$dir" -j"$(nproc)" >/dev/null
exec /usr/bin/python3 "$top/bench/run_bench.py" --build "$dir" --json "$dir/bench-results.json" "$@"
