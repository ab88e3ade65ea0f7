#!/usr/bin/env bash
# Installs whichever of the named Debian packages are missing, through sudo
# when not root. Names may carry an architecture ("libmodbus-dev:armhf"); the
# architecture is added to dpkg first when it is foreign and not yet known.
set -euo pipefail

missing=()
for package in "$@"; do
    if ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

for package in "${missing[@]}"; do
    case "$package" in
    *:*)
        arch=${package##*:}
        if [ "$arch" != "$(dpkg --print-architecture)" ] &&
            ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
            "${as_root[@]}" dpkg --add-architecture "$arch"
        fi
        ;;
    esac
done

echo "Installing missing packages: ${missing[*]}"
"${as_root[@]}" apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
