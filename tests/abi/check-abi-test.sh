#!/bin/sh
# SPDX-License-Identifier: MIT
# The ABI check against what it must tell apart: the library as built
# (passes), one with a function more (passes and names it), one without
# vdp_Iter_decoderInfo (fails), a baseline whose result record had its
# width and height the other way round (fails), and one whose C library
# FILE record differs, as it does from one release to the next (passes).
#
#   check-abi-test.sh CHECK BASELINE LIBRARY ADDED REMOVED
set -u
check=$1 base=$2 lib=$3 added=$4 removed=$5
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
passed=0 failed=0
expect() { # expect WHAT STATUS TEXT LIBRARY BASELINE
    what=$1 want=$2 text=$3
    "$check" "$4" "$5" >"$tmp/out" 2>&1
    got=$?
    if [ "$got" -eq "$want" ] && grep -qF -- "$text" "$tmp/out"; then
        passed=$((passed + 1))
        echo "ok   $what"
    else
        failed=$((failed + 1))
        cat "$tmp/out"
        echo "FAIL $what: status $got (wanted $want), output without \"$text\""
    fi
}

expect "the library as built matches its baseline" 0 "matches" "$lib" "$base"
expect "an added function is reported and passes" 0 "tarvio_abi_added_function" "$added" "$base"
expect "a removed function fails" 1 "vdp_Iter_decoderInfo" "$removed" "$base"

sed "/<class-decl name='VDP_Decoder_t'/,/<\/class-decl>/{
s/layout-offset-in-bits='64'/layout-offset-in-bits='X'/
s/layout-offset-in-bits='96'/layout-offset-in-bits='64'/
s/layout-offset-in-bits='X'/layout-offset-in-bits='96'/
}" "$base" >"$tmp/swapped.abi"
if cmp -s "$base" "$tmp/swapped.abi"; then
    failed=$((failed + 1))
    echo "FAIL the baseline has no VDP_Decoder_t of the expected layout to change"
else
    expect "a changed record layout fails" 1 "VDP_Decoder_t" "$lib" "$tmp/swapped.abi"
fi
sed "s/\(<class-decl name='_IO_FILE' size-in-bits='[0-9]*\)'/\10'/" "$base" >"$tmp/libc.abi"
if cmp -s "$base" "$tmp/libc.abi"; then
    failed=$((failed + 1))
    echo "FAIL the baseline has no FILE record to change"
else
    expect "a changed record of the C library passes" 0 "matches" "$lib" "$tmp/libc.abi"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
