#!/bin/bash
# Installs the build into a scratch prefix and runs a round trip with the
# installed programs. Arguments: the build directory, the source directory.
set -euo pipefail
build=$1
source=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/kalvars bin/dekorbo bin/korbolink share/man/man1/kalvars.1.gz \
         share/man/man1/dekorbo.1.gz share/man/man1/korbolink.1.gz \
         lib/udev/rules.d/60-korbo-silverlink.rules; do
    [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
cp "$source/samples/castle.bin" "$prefix/castle.bin"
"$prefix/bin/kalvars" "$prefix/castle.bin" 86 Castle 2>/dev/null
set +e
"$prefix/bin/dekorbo" "$prefix/castle.86s" "$prefix/castle.out" >/dev/null
status=$?
set -e
[ "$status" -eq 0 ] || { echo "dekorbo ended with $status"; exit 1; }
cmp "$source/samples/castle.bin" "$prefix/castle.out"
echo "installed programs made a round trip"
