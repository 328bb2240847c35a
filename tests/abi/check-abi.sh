#!/bin/sh
# SPDX-License-Identifier: MIT
# Compares the interface that a built libtarvio.so.0 exports (its symbols and,
# from its debugging information, their types and the layout of the records
# they reach) with the committed baseline of that architecture, using
# abidiff from Debian's abigail-tools. Types of system headers are left out
# of the comparison (system-types.abignore): they change with the release.
#
#   tests/abi/check-abi.sh LIBRARY BASELINE           compare
#   tests/abi/check-abi.sh --update LIBRARY BASELINE  write a new baseline
#
# Exit status 0 when nothing changed or symbols were only added (the
# additions are printed), 1 when anything was removed or changed.
set -u
dump() { # dump LIBRARY OUT: the interface without build paths
    abidw --no-show-locs --no-corpus-path --no-comp-dir-path --out-file "$2" "$1"
}
if [ "${1:-}" = --update ]; then
    dump "$2" "$3" || exit 1
    # The licence line goes inside the root element, where abidiff still
    # recognises the file.
    sed -i "1a\\  <!-- SPDX-License-Identifier: MIT -->" "$3" || exit 1
    echo "wrote $3 from $2"
    exit 0
fi
lib=${1:?usage: check-abi.sh [--update] LIBRARY BASELINE}
base=${2:?usage: check-abi.sh [--update] LIBRARY BASELINE}
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
# The library itself, not a dump of it, is compared: the suppression tells
# system types by where they are declared, which only the library's
# debugging information says (the baseline has no source locations).
suppressions=$(dirname "$0")/system-types.abignore
[ -r "$suppressions" ] || { echo "abi: $suppressions is missing" >&2; exit 1; }
abidiff() { command abidiff --suppressions "$suppressions" "$@"; }

# Status bits of abidiff: 1 error, 2 usage, 4 a change, 8 an incompatible
# change (a symbol removed). Added symbols alone give 4; without them in the
# comparison, 4 means that something else changed.
abidiff --no-added-syms "$base" "$lib" >"$tmp/changes"
rc=$?
if [ $((rc & 3)) -ne 0 ]; then
    cat "$tmp/changes"
    echo "abi: abidiff failed (status $rc)" >&2
    exit 1
fi
if [ "$rc" -ne 0 ]; then
    cat "$tmp/changes"
    echo "abi: FAIL: the interface of $lib differs from $base beyond additions" >&2
    echo "abi: a change made on purpose goes into the baseline with $0 --update (README: ABI)" >&2
    exit 1
fi
abidiff "$base" "$lib" >"$tmp/all"
if [ $? -ne 0 ]; then
    cat "$tmp/all"
    echo "abi: additions only, compatible; $0 --update takes them into the baseline (README: ABI)"
else
    echo "abi: the interface of $lib matches $base"
fi
