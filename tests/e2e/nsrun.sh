#!/bin/bash
# SPDX-License-Identifier: MIT
# Runs a command the way a user would, but on a simulated machine: in a private
# mount namespace, fixture trees are laid over the system paths the program
# reads, then the command runs with a clean environment.
#
#   nsrun.sh [options] -- command [args...]
#
#   --pci DIR          bind DIR over /sys/bus/pci/devices
#   --stage DIR        a DESTDIR install of the build; its usr/ joins /usr
#   --usr DIR          fixture files for /usr (highest layer; may hide files
#                      with whiteouts, made by mknod NAME c 0 0)
#   --proc DIR         a tmpfs over /proc holding DIR's files, with /proc/self
#                      still working
#   --dev DIR          a tmpfs over /dev with null, zero, full, random, urandom,
#                      tty, and the contents of DIR (a file "DIR/.nodes" may list
#                      "path c|b major minor [mode gid]" lines to create device
#                      nodes; mode 0 and gid -1 leave what mknod gives)
#   --dmi DIR          DIR's files stand for /sys/class/dmi/id (the firmware's
#                      identity); an empty DIR hides the machine's own
#   --bind SRC:DST     bind SRC over DST (DST must exist)
#   --cwd DIR          working directory of the command
#   --env NAME=VALUE   pass this variable (the environment is otherwise empty
#                      apart from PATH)
#   --path DIRS        PATH for the command (default /usr/bin:/bin)
#   --scratch DIR      an empty directory for the namespace's own mounts
#                      (default: a new directory under /tmp)
#
# Exit status: the command's, or 97 when no mount namespace can be had.
set -u

if [ -z "${NSRUN_INNER:-}" ]; then
    if ! unshare -m true 2>/dev/null && ! unshare -rm true 2>/dev/null; then
        echo "nsrun: no mount namespace available (needs root or user namespaces)" >&2
        exit 97
    fi
    if unshare -m true 2>/dev/null; then
        exec unshare -m env NSRUN_INNER=1 "$0" "$@"
    fi
    exec unshare -rm env NSRUN_INNER=1 "$0" "$@"
fi

die() { echo "nsrun: $*" >&2; exit 98; }

pci= stage= usr= proc= dev= dmi= cwd= scratch= path=/usr/bin:/bin
binds=()
envs=()
while [ $# -gt 0 ]; do
    case "$1" in
        --pci) pci=$2; shift 2 ;;
        --stage) stage=$2; shift 2 ;;
        --usr) usr=$2; shift 2 ;;
        --proc) proc=$2; shift 2 ;;
        --dev) dev=$2; shift 2 ;;
        --dmi) dmi=$2; shift 2 ;;
        --bind) binds+=("$2"); shift 2 ;;
        --cwd) cwd=$2; shift 2 ;;
        --env) envs+=("$2"); shift 2 ;;
        --path) path=$2; shift 2 ;;
        --scratch) scratch=$2; shift 2 ;;
        --) shift; break ;;
        *) die "unknown option $1" ;;
    esac
done
[ $# -gt 0 ] || die "no command"

mount --make-rprivate / || die "cannot make mounts private"
[ -n "$scratch" ] || scratch=$(mktemp -d /tmp/nsrun.XXXXXX) || die "mktemp"
mount -t tmpfs tmpfs "$scratch" || die "tmpfs on $scratch"

if [ -n "$pci" ]; then
    mount --bind "$pci" /sys/bus/pci/devices || die "bind $pci"
fi

if [ -n "$stage" ] || [ -n "$usr" ]; then
    lower=
    [ -n "$usr" ] && lower="$usr"
    if [ -n "$stage" ]; then
        [ -n "$lower" ] && lower="$lower:"
        lower="$lower$stage/usr"
    fi
    mount -t overlay overlay -o "lowerdir=$lower:/usr" /usr || die "overlay on /usr"
fi

if [ -n "$proc" ]; then
    mkdir -p "$scratch/realproc"
    mount -t proc proc "$scratch/realproc" || die "procfs"
    mount -t tmpfs tmpfs /proc || die "tmpfs on /proc"
    cp -a "$proc"/. /proc/ 2>/dev/null
    ln -sfn "$scratch/realproc/self" /proc/self
    # The command keeps this shell's pid (exec below): a program that looks
    # itself up by pid (the sanitizers' leak check) finds its own entry.
    ln -sfn "$scratch/realproc/$$" "/proc/$$"
    ln -sfn "$scratch/realproc/mounts" /proc/mounts
    ln -sfn "$scratch/realproc/filesystems" /proc/filesystems
    [ -e /proc/cpuinfo ] || ln -sfn "$scratch/realproc/cpuinfo" /proc/cpuinfo
    [ -e /proc/meminfo ] || ln -sfn "$scratch/realproc/meminfo" /proc/meminfo
    [ -e /proc/sys ] || ln -sfn "$scratch/realproc/sys" /proc/sys
fi

if [ -n "$dev" ]; then
    mkdir -p "$scratch/olddev"
    mount --rbind /dev "$scratch/olddev" || die "rbind /dev"
    mount -t tmpfs tmpfs /dev || die "tmpfs on /dev"
    for n in null zero full random urandom tty; do
        touch "/dev/$n"
        mount --bind "$scratch/olddev/$n" "/dev/$n" || die "bind /dev/$n"
    done
    mkdir -p /dev/shm /dev/pts
    ln -s /proc/self/fd /dev/fd
    cp -a "$dev"/. /dev/ 2>/dev/null
    if [ -f "$dev/.nodes" ]; then
        while read -r p t ma mi mode gid; do
            [ -n "$p" ] || continue
            mkdir -p "$(dirname "/dev/$p")"
            mknod "/dev/$p" "$t" "$ma" "$mi" || die "mknod /dev/$p"
            if [ -n "${mode:-}" ] && [ "$mode" != 0 ]; then
                chmod "$mode" "/dev/$p" || die "chmod /dev/$p"
            fi
            if [ -n "${gid:-}" ] && [ "$gid" != -1 ]; then
                chgrp "$gid" "/dev/$p" || die "chgrp /dev/$p"
            fi
        done < "$dev/.nodes"
        rm -f /dev/.nodes
    fi
fi

if [ -n "$dmi" ]; then
    if [ -d /sys/class/dmi/id ]; then
        mount --bind "$dmi" /sys/class/dmi/id || die "bind $dmi"
    elif [ -n "$(ls -A "$dmi")" ]; then
        # No firmware tables here, and sysfs takes no new directories: a copy
        # of /sys/class (its entries are directories of relative links, which
        # resolve the same from the copy) with dmi/id added goes over it.
        mkdir -p "$scratch/sysclass"
        cp -a /sys/class/. "$scratch/sysclass/" 2>/dev/null
        mkdir -p "$scratch/sysclass/dmi/id"
        cp -a "$dmi"/. "$scratch/sysclass/dmi/id/" || die "copy $dmi"
        mount --bind "$scratch/sysclass" /sys/class || die "bind over /sys/class"
    fi
fi

for b in "${binds[@]+"${binds[@]}"}"; do
    mount --bind "${b%%:*}" "${b#*:}" || die "bind $b"
done

[ -n "$cwd" ] && { cd "$cwd" || die "cd $cwd"; }
exec env -i PATH="$path" "${envs[@]+"${envs[@]}"}" "$@"
