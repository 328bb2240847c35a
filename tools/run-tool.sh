#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs what is missing, builds, installs under /usr and runs the tool
# with the given options, e.g.  tools/run-tool.sh -q 10de:1c82
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/deps.sh" >&2
cmake -S "$top" -B "$top/build" -DTARVIO_BUILD_TESTS=OFF >/dev/null
cmake --build "$top/build" -j"$(nproc)" >/dev/null
cmake --install "$top/build" >/dev/null
exec /usr/bin/vestra-tarvio "$@"
