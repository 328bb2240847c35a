#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the project for 32-bit x86 (i386) with Debian's cross compiler and
# the multiarch :i386 development packages, then runs the unit and end-to-end
# tests of that build: the amd64 kernel runs the i386 programs, and the tests
# check among others that the library lands in /usr/lib/i386-linux-gnu and
# that a 32-bit client reads the library's record correctly. Run as root on
# Debian 12 (amd64).
#
#   tools/build-i386.sh [--emulated] [BUILDDIR]          (default: build-i386)
#
# --emulated runs the i386 programs through qemu-user-static even where the
# kernel runs them natively, as on a machine without 32-bit execution; a
# registration of the emulator made for that alone is removed at the end.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
force_emulation=
if [ "${1:-}" = --emulated ]; then
    force_emulation=1
    shift
fi
dir=${1:-$top/build-i386}
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
fi
"$top/tools/deps.sh" crossbuild-essential-i386 libc6-dev:i386 "libstdc++-$(gcc -dumpversion | cut -d. -f1)-dev:i386" \
    libpciaccess-dev:i386 libdrm-dev:i386 libva-dev:i386 libvdpau-dev:i386 \
    libx11-dev:i386 libxcb1-dev:i386 libxau-dev:i386 libwayland-dev:i386 \
    libgtest-dev:i386 libvdpau-va-gl1:i386 \
    libc6-dbg:i386

# The tests run the i386 programs. A kernel without 32-bit execution (some
# virtual machines, such as the ones this project's CI uses) gets Debian's
# qemu-user-static registered as the interpreter for i386 ELF files.
probe=$(mktemp -d)
printf 'int main(void) { return 0; }\n' >"$probe/p.c"
i686-linux-gnu-gcc -o "$probe/p" "$probe/p.c"
binfmt=/proc/sys/fs/binfmt_misc
reg=$binfmt/qemu-i386
# A program that runs may run through an emulator registered for i386 ELF
# files under any name, also where binfmt_misc is not mounted (a chroot sees
# the host's registrations once it mounts it): the registrations are looked
# at before the probe counts as native execution.
[ -e $binfmt/register ] || mount -t binfmt_misc binfmt_misc $binfmt 2>/dev/null || true
i386_handler() { # 0: one is registered and enabled, 1: none, 2: cannot tell
    [ -e $binfmt/register ] || return 2
    grep -qx enabled $binfmt/status || return 1
    for e in "$binfmt"/*; do
        case ${e##*/} in register | status) continue ;; esac
        # The magic of a 32-bit little-endian ELF file for the Intel 80386.
        grep -qx enabled "$e" && grep -qE '^magic 7f454c4601[0-9a-f]{26}0300$' "$e" && return 0
    done
    return 1
}
handler=0
i386_handler || handler=$?
emulated=
native=
[ "$handler" -eq 1 ] && "$probe/p" 2>/dev/null && native=1
if [ -z "$native" ] || [ -n "$force_emulation" ]; then
    emulated=1
    echo "i386 programs run through qemu-user-static"
    if ! dpkg-query -W -f='${Status}' qemu-user-static 2>/dev/null | grep -q 'install ok installed'; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends qemu-user-static
    fi
    # Without a view of binfmt_misc (a root that may not mount it) nothing
    # can be registered: the probe alone shows that i386 programs run.
    if [ "$handler" -ne 2 ]; then
        if [ -e $reg ] && ! grep -q '^flags:.*C' $reg; then
            echo -1 >$reg
        fi
        if [ ! -e $reg ]; then
            # ELF, 32-bit, little-endian, executable or shared object, Intel 80386.
            # F: the interpreter is opened now, so it also serves mount namespaces;
            # C: a set-user-ID program gets its owner's rights, as it would natively.
            printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:FC' \
                >$binfmt/register
            [ -n "$native" ] && trap 'echo -1 >$reg' EXIT
        fi
    fi
    "$probe/p"
fi
rm -rf "$probe"

start=$(date +%s)
cmake -S "$top" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-i386.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j"$(nproc)"
echo "=== i386 build took $(($(date +%s) - start)) s"

# What this build is for: 32-bit x86 code, the library in the i386 directory.
grep -qx 'TARVIO_LIBDIR:PATH=/usr/lib/i386-linux-gnu' "$dir/CMakeCache.txt" || {
    echo "TARVIO_LIBDIR is not /usr/lib/i386-linux-gnu" >&2
    exit 1
}
for f in "$dir/src/common/vestra-tarvio" "$dir/src/libtarvio/libtarvio.so"; do
    readelf -h "$f" | grep -q 'Machine: *Intel 80386' || {
        echo "not an i386 ELF file: $f" >&2
        exit 1
    }
done

# Left out: the decoder tests' pkg-config client, which the test compiles
# with the machine's own cc and pkg-config, which know nothing of i386 (the
# install tests build the client example with this build's compiler
# instead); and under qemu the valgrind runs, as valgrind cannot run inside
# the emulator (the amd64 build runs them).
skip='^DecoderInstall\.ClientCompiledAgainstTheInstalledHeaderLinksTheLibrary$'
# Under the emulator every program start translates the program's code anew,
# several times the processor time of a native start, and the fault-injection
# tests start the tool or a client hundreds of times each: on a loaded
# machine such a test outlasts the native time limit while still working, so
# the limit grows with that cost (docs/reliability.md has the figures).
limit=600
if [ -n "$emulated" ]; then
    # The few tests whose case an emulator cannot give leave it out.
    export TARVIO_TESTS_EMULATED=1
    skip="$skip|^DecoderQuery\.LoadQueryUnloadLosesNoMemory\$|^Valgrind\."
    limit=2400
fi
start=$(date +%s)
(cd "$dir" && ctest --output-on-failure -j"$(nproc)" --timeout $limit -E "$skip")
echo "=== i386 tests took $(($(date +%s) - start)) s"
