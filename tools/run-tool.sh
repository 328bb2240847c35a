#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs what is missing, builds, installs under /usr and runs the tool
# with the given options, e.g.  tools/run-tool.sh -q 10de:1c82
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/deps.sh" >&2
dir=$top/build
# A build made on the other Debian release (tools/debian13.sh shares the tree)
# holds that release's compiler and libraries: start it afresh.
if [ -e "$dir/CMakeCache.txt" ] && ! cmp -s /etc/os-release "$dir/os-release" 2>/dev/null; then
    rm -rf "$dir"
fi
cmake -S "$top" -B "$dir" -DTARVIO_BUILD_TESTS=OFF >/dev/null
cp /etc/os-release "$dir/os-release"
cmake --build "$dir" -j"$(nproc)" >/dev/null
cmake --install "$dir" >/dev/null
exec /usr/bin/vestra-tarvio "$@"
