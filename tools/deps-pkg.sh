#!/bin/sh
# Installs what building and checking the Debian packages needs, on top of
# tools/deps.sh, skipping what is already present. Run as root.
set -e
"$(dirname "$0")/deps.sh"
pkgs="debhelper dpkg-dev fakeroot lintian man-db groff-base bash-completion"
missing=
for p in $pkgs; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends $missing
fi
