#!/usr/bin/env bash
# The packages of one build tree, installed: both unpacked into a scratch
# root, the installed vardex-host loads the installed plugin (its default
# path, no --plugin) and polls the installed simulator once on 127.0.0.1,
# with the signal file and configuration shipped in the examples.
#   install-test.sh BUILD_DIR
# A foreign architecture runs under the build tree's emulator (qemu-arm for
# armhf). The programs find the packages' own libraries through their
# RUNPATH and this machine's libraries (the :armhf multiarch packages) as the
# device would find its own: the packages' Depends must be installed here.
set -euo pipefail
build=$1

fail() {
    echo "install test (${arch:-$build}): $*" >&2
    exit 1
}

plugin_deb=$(ls "$build"/vardex306m-3_*.deb 2>/dev/null) || fail "no packages in $build: run make package"
tools_deb=$(ls "$build"/vardex306m-3-tools_*.deb 2>/dev/null) || fail "no packages in $build: run make package"
arch=$(dpkg-deb -f "$plugin_deb" Architecture)
triplet=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
read -r -a run <"$build/package-files/target-emulator"
# An inherited prefix would hand the emulator another set of libraries.
unset QEMU_LD_PREFIX LD_LIBRARY_PATH

root=$(mktemp -d)
sim_pid=
cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$root"
}
trap cleanup EXIT

dpkg-deb -x "$plugin_deb" "$root"
dpkg-deb -x "$tools_deb" "$root"
bin=$root/usr/bin
private=$root/usr/lib/$triplet/vardex
examples=$root/usr/share/doc/vardex306m-3/examples

# Every library package the two packages depend on is installed here for
# their architecture, at a version that meets the dependency.
for deb in "$plugin_deb" "$tools_deb"; do
    dpkg-deb -f "$deb" Depends | tr ',' '\n' | while read -r name op version; do
        [ -n "$name" ] || continue
        [[ $name == vardex306m-3 ]] && continue
        op=${op#(} version=${version%)}
        installed=$(dpkg-query -W -f='${Status} ${Version}\n' "$name:$arch" 2>/dev/null |
            awk '$3 == "installed" { print $4 }')
        [ -n "$installed" ] || fail "$name:$arch, which $(basename "$deb") depends on, is not installed"
        if [ -n "$op" ] && ! dpkg --compare-versions "$installed" "$op" "$version"; then
            fail "$name:$arch is at $installed, $(basename "$deb") needs $op $version"
        fi
    done
done

# The tools find the private library beside the plugin, and only there;
# the plugin looks nowhere of its own.
for tool in vardex-host vardex-sim vardex-points; do
    runpath=$(readelf -d "$bin/$tool" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p')
    [ "$runpath" = "\$ORIGIN/../lib/$triplet/vardex" ] || fail "$tool has RUNPATH \"$runpath\""
done
[ -z "$(readelf -d "$private/vardex306m_3.so" | grep -E 'RPATH|RUNPATH' || true)" ] ||
    fail "the plugin has an RPATH"

[ -f "$root/usr/share/doc/vardex306m-3-tools/examples/vardex-host.logrotate" ] ||
    fail "the tools package lacks the logrotate example"

"${run[@]}" "$bin/vardex-points" --version >/dev/null || fail "vardex-points does not start"

"${run[@]}" "$bin/vardex-sim" --port 0 --set 1695=1 >"$root/sim.out" 2>"$root/sim.err" </dev/null &
sim_pid=$!
port=
for _ in $(seq 200); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$root/sim.out")
    [ -n "$port" ] && break
    kill -0 "$sim_pid" 2>/dev/null || { cat "$root/sim.err" >&2; fail "vardex-sim stopped"; }
    sleep 0.1
done
[ -n "$port" ] || fail "vardex-sim did not say where it listens"

sed "s/\"port\": *[0-9]*/\"port\": $port/" "$examples/demo/config.json" >"$root/config.json"
grep -q '"address": "127.0.0.1"' "$root/config.json" || fail "the demo configuration is not for 127.0.0.1"

status=0
(cd "$root" && timeout 120 "${run[@]}" "$bin/vardex-host" --config "$root/config.json" \
    --workdir "$examples/demo" --rounds 1 --events "$root/events.jsonl" --no-records \
    2>"$root/host.err") || status=$?
cat "$root/host.err"
[ "$status" -eq 0 ] || fail "vardex-host exited with status $status"
grep -qF "vardex-host: plugin $bin/../lib/$triplet/vardex/vardex306m_3.so;" "$root/host.err" ||
    fail "vardex-host did not load the installed plugin"
grep -q '^vardex-host: round 1 completed in .*: record published and stored, 1 alarm(s) raised' "$root/host.err" ||
    fail "no completed round with the one alarm the simulator raises"
published=$(grep -c '"event":"publish"' "$root/events.jsonl" || true)
[ "$published" -eq 1 ] || fail "$published records published, not 1"
echo "install test ($arch): the installed vardex-host published 1 record from the installed plugin" \
    "polling the installed vardex-sim on 127.0.0.1:$port"
