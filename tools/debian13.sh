#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a command from the top of this repository inside a Debian 13 (trixie)
# root, made first with debootstrap from the Debian mirror this machine's apt
# already uses when ROOT holds none. Run as root on Debian 12 or 13.
#
#   tools/debian13.sh [--root ROOT] [COMMAND...]
#       (default ROOT: build-debian13/root; default COMMAND: a shell)
#
# The repository's parent directory appears at the same path inside the root,
# so build directories and worktrees are shared with the host. All mounts are
# made in a private mount namespace, whose root the Debian 13 root becomes,
# so they vanish with the command and several commands may run in one root
# at once (apt's lock permitting).
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
root=$top/build-debian13/root
if [ "${1:-}" = --root ]; then
    root=$2
    shift 2
fi
mkdir -p "$(dirname "$root")"
root=$(cd "$(dirname "$root")" && pwd)/$(basename "$root")
suite=trixie

if [ ! -x "$root/usr/bin/apt-get" ]; then
    command -v debootstrap >/dev/null 2>&1 ||
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
    # The mirror of the machine's own Debian sources (not the security one).
    mirror=$(apt-get indextargets --format '$(ORIGIN) $(REPO_URI)' |
        awk '$1 == "Debian" && $2 !~ /security/ { print $2; exit }')
    [ -n "$mirror" ] || mirror=http://deb.debian.org/debian/
    security=$(apt-get indextargets --format '$(ORIGIN) $(REPO_URI)' |
        awk '$1 == "Debian" && $2 ~ /security/ { print $2; exit }')
    [ -n "$security" ] || security=http://deb.debian.org/debian-security/
    echo "making a Debian 13 root in $root from $mirror"
    rm -rf "$root.new"
    debootstrap --variant=minbase "$suite" "$root.new" "$mirror" >"$root.log" 2>&1 || {
        tail -20 "$root.log" >&2
        exit 1
    }
    cat >"$root.new/etc/apt/sources.list" <<EOF
deb $mirror $suite main
deb $mirror $suite-updates main
deb $security $suite-security main
EOF
    # Services never start inside the root (the tests start what they need).
    printf '#!/bin/sh\nexit 101\n' >"$root.new/usr/sbin/policy-rc.d"
    chmod 755 "$root.new/usr/sbin/policy-rc.d"
    cp /etc/resolv.conf "$root.new/etc/resolv.conf" 2>/dev/null || true
    [ ! -e "$root" ] || rmdir "$root"
    mv "$root.new" "$root"
fi

share=$(dirname "$top")
[ "$share" != / ] || share=$top
[ $# -gt 0 ] || set -- /bin/bash
# shellcheck disable=SC2016
exec unshare -m --propagation private /bin/sh -ec '
root=$1 share=$2 top=$3
shift 3
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
mkdir -p "$root$share"
mount --bind "$share" "$root$share"
# The root becomes the namespace'"'"'s own root (not a chroot inside it), so
# that paths read back from descriptors, and from the end-to-end tests'"'"'
# namespaces, are the same as on a machine of that release.
cd "$root"
pivot_root . .
umount -l .
exec chroot . /usr/bin/env -C "$top" "$@"
' debian13 "$root" "$share" "$top" "$@"
