#!/usr/bin/env bash
# Installs whichever of the named Debian packages are missing, through sudo
# when not root; without either it says what to run as root. Names may carry
# an architecture ("libmodbus-dev:armhf"); the architecture is added to dpkg
# first when it is foreign and not yet known. With --missing first, it only
# prints the names of those missing, on one line, and installs nothing.
set -euo pipefail

list_only=
if [ "${1:-}" = --missing ]; then
    list_only=1
    shift
fi

native=$(dpkg --print-architecture)

# A name without an architecture means the build machine's own: once a
# foreign architecture is installed too, dpkg-query lists both instances of a
# multiarch package, and only the native one (or an Architecture: all package,
# listed without a qualifier) may count.
installed() {
    dpkg-query -W -f='${binary:Package} ${Status}\n' "$1" 2>/dev/null |
        awk -v name="$1" -v native="$1:$native" '
            ($1 == name || $1 == native) && $2 == "install" && $3 == "ok" && $4 == "installed" { found = 1 }
            END { exit !found }'
}

missing=()
for package in "$@"; do
    installed "$package" || missing+=("$package")
done
if [ -n "$list_only" ]; then
    [ ${#missing[@]} -gt 0 ] && echo "${missing[*]}"
    exit 0
fi
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null || ! sudo -v; then
        echo "$0: installing ${missing[*]} needs root and sudo cannot be used here:" \
             "as root, run \"$0 ${missing[*]}\" once (su -c '...'), then run make again." >&2
        exit 1
    fi
    as_root=(sudo)
fi

for package in "${missing[@]}"; do
    case "$package" in
    *:*)
        arch=${package##*:}
        if [ "$arch" != "$native" ] &&
            ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
            "${as_root[@]}" dpkg --add-architecture "$arch"
        fi
        ;;
    esac
done

echo "Installing missing packages: ${missing[*]}"
# Also after adding an architecture: apt knows its packages only after this.
"${as_root[@]}" apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
