#!/bin/bash
# Measures what a conversion and an extraction cost against cp of the same
# file: callgrind instruction counts, the system calls from strace -c, and
# peak memory from /usr/bin/time -v; then the web page's size and speed.
# Needs valgrind, strace and time.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKORBO_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" >/dev/null
kalvars=$PWD/build-bench/kalvars
dekorbo=$PWD/build-bench/dekorbo
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

instructions() {
    { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null || true; } |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
peak_kib() {
    { /usr/bin/time -v "$@" 2>&1 >/dev/null || true; } | sed -n 's/.*Maximum resident set size (kbytes): //p'
}
syscalls() {
    strace -f -c -o calls.txt "$@" >/dev/null 2>&1 || true
    awk '$1 ~ /^[0-9.]+$/ && $NF != "total" { printf "%s=%s ", $NF, $4 }' calls.txt
    echo
}
payload_transfers() {
    strace -e trace=read,write -o transfers.txt "$@" >/dev/null 2>&1 || true
    awk -F'= ' '{ if ($NF + 0 >= 4096) big++ } END { print big + 0 }' transfers.txt
}

measure() {
    local label=$1 size=$2
    head -c "$size" /dev/urandom > world.bin
    rm -f world.85s
    "$kalvars" world.bin 2>/dev/null || true
    local k d c t
    rm -f world.85s
    k=$(instructions "$kalvars" world.bin)
    d=$(instructions "$dekorbo" world.85s out.bin)
    c=$(instructions cp world.bin copy.bin)
    t=$(instructions true)
    echo "== $label: input of $size bytes"
    printf '%-8s %10s instructions\n' kalvars "$k" dekorbo "$d" cp "$c" true "$t"
    awk -v k="$k" -v d="$d" -v c="$c" -v t="$t" 'BEGIN {
        printf "ratios: kalvars/cp %.3f  dekorbo/cp %.3f  (true/cp %.3f; target at most 0.5)\n",
               k / c, d / c, t / c
        printf "against true: kalvars/true %.3f (target at most 1.3)  dekorbo/true %.3f (at most 1.1)\n",
               k / t, d / t }'
    rm -f world.85s
    echo "system calls of kalvars: $(syscalls "$kalvars" world.bin)"
    echo "system calls of dekorbo: $(syscalls "$dekorbo" world.85s out.bin)"
    rm -f world.85s
    echo "reads and writes of 4 KiB or more: kalvars $(payload_transfers "$kalvars" world.bin)," \
         "dekorbo $(payload_transfers "$dekorbo" world.85s out.bin)"
    rm -f world.85s
    echo "peak memory (KiB): kalvars $(peak_kib "$kalvars" world.bin)," \
         "dekorbo $(peak_kib "$dekorbo" world.85s out.bin), cp $(peak_kib cp world.bin copy.bin)"
}

measure "largest input" 65520
measure "empty input" 0

# The link engine's own time per byte, against the cable's.
echo "== the link engine"
"$repo/build-bench/link_bench"

# The web page: its transfer size and a conversion in the browser against
# the native program. Needs the site (bash scripts/web) and the page's
# test tools (npm ci in tests/web).
cd "$repo"
echo "== the web page"
if [ -f build-web/site/index.html ] && [ -d tests/web/node_modules ]; then
    node bench/web.mjs build-web/site "$kalvars"
    node bench/lighthouse.mjs build-web/site
else
    echo "not measured: run bash scripts/web and (cd tests/web && npm ci) first"
fi
