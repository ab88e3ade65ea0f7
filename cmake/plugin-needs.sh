#!/bin/sh
# What the plugin just built asks of the process that loads it, read from
# its dynamic section and symbol tables (the build runs this after linking
# the plugin, with the build's own readelf):
#   plugin-needs.sh READELF PLUGIN HOSTLIB NEEDS_OUT SYMBOLS_OUT
# NEEDS_OUT: every library the plugin needs (DT_NEEDED, in link order), each
# with the newest symbol version it asks for in every version family
# (GLIBC_, GLIBCXX_, CXXABI_, GCC_): what the host's glibc and libstdc++
# must provide at least. SYMBOLS_OUT: the host framework's symbols the
# plugin leaves undefined (those our stand-in HOSTLIB defines), demangled,
# std::string written std::__cxx11::string (the C++11 string ABI it is):
# the site host's process must export them.
set -eu
readelf=$1 plugin=$2 hostlib=$3 needs_out=$4 symbols_out=$5

"$readelf" -d "$plugin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' >"$needs_out.libs"
"$readelf" -V "$plugin" >"$needs_out.versions"
awk '
    # Is version a newer than b? Compared number by number: 2.34 > 2.4 > 2.2.5.
    function newer(a, b,    x, y, n, m, i) {
        n = split(a, x, "."); m = split(b, y, ".")
        for (i = 1; i <= n || i <= m; i++) {
            if ((x[i] + 0) != (y[i] + 0)) return (x[i] + 0) > (y[i] + 0)
        }
        return 0
    }
    FILENAME == ARGV[1] { order[++count] = $0; next }
    /Version needs section/ { in_needs = 1; next }
    /Version definition section|Version symbols section/ { in_needs = 0 }
    in_needs && / File: / { for (i = 1; i <= NF; i++) if ($i == "File:") file = $(i + 1); next }
    in_needs && / Name: / {
        for (i = 1; i <= NF; i++) if ($i == "Name:") name = $(i + 1)
        family = name; sub(/[0-9.]+$/, "", family); version = substr(name, length(family) + 1)
        key = file SUBSEP family
        if (!(key in newest) || newer(version, newest[key])) newest[key] = version
        if (!((file, family) in seen)) { seen[file, family] = 1; families[file] = families[file] " " family }
    }
    END {
        for (i = 1; i <= count; i++) {
            line = order[i]
            n = split(families[order[i]], f, " ")
            for (j = 1; j <= n; j++) line = line " " f[j] newest[order[i], f[j]]
            print line
        }
    }' "$needs_out.libs" "$needs_out.versions" >"$needs_out"
rm -f "$needs_out.libs" "$needs_out.versions"

# Defined, global symbols of the stand-in framework; the plugin's undefined
# ones among them, by their number in the plugin's table, demangled.
"$readelf" --dyn-syms -W "$hostlib" |
    awk '$7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK") { sub(/@.*/, "", $8); print $8 }' >"$symbols_out.host"
"$readelf" --dyn-syms -W "$plugin" |
    awk '$7 == "UND" && $8 != "" && $8 !~ /@/ { print $1, $8 }' >"$symbols_out.undefined"
"$readelf" --dyn-syms -W -C "$plugin" |
    awk '$7 == "UND" && $8 != "" { number = $1; $1 = $2 = $3 = $4 = $5 = $6 = $7 = ""; sub(/^ +/, ""); print number, $0 }' \
    >"$symbols_out.demangled"
awk '
    FILENAME == ARGV[1] { host[$1] = 1; next }
    FILENAME == ARGV[2] { if ($2 in host) wanted[$1] = 1; next }
    $1 in wanted { sub(/^[^ ]+ /, ""); print }
' "$symbols_out.host" "$symbols_out.undefined" "$symbols_out.demangled" |
    sed 's/std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >/std::__cxx11::string/g' |
    LC_ALL=C sort >"$symbols_out"
rm -f "$symbols_out.host" "$symbols_out.undefined" "$symbols_out.demangled"
