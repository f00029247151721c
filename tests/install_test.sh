#!/bin/bash
# Installs the build as under /usr/local, into a scratch root (DESTDIR),
# and runs a round trip with the installed programs; the udev rule goes
# where udev reads rules, and the install says where. Arguments: the build
# directory, the source directory.
set -euo pipefail
build=$1
source=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
prefix=$root/usr/local
said=$(DESTDIR=$root cmake --install "$build" --prefix /usr/local)
rules=$(sed -n 's/^KORBO_UDEV_RULES_DIR:STRING=//p' "$build/CMakeCache.txt")
case $rules in
    /*) rule=$root$rules/60-korbo-silverlink.rules ;;
    *) rule=$prefix/$rules/60-korbo-silverlink.rules ;;
esac
for f in bin/kalvars bin/dekorbo bin/korbolink share/man/man1/kalvars.1.gz \
         share/man/man1/dekorbo.1.gz share/man/man1/korbolink.1.gz; do
    [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
[ -e "$rule" ] || { echo "the udev rule is not in $rule"; exit 1; }
grep -qF -- "-- The SilverLink's udev rule is in $rule: plug the cable in again" <<<"$said" ||
    { echo "the install does not say where the rule went: $said"; exit 1; }
cp "$source/samples/castle.bin" "$prefix/castle.bin"
"$prefix/bin/kalvars" "$prefix/castle.bin" 86 Castle 2>/dev/null
set +e
"$prefix/bin/dekorbo" "$prefix/castle.86s" "$prefix/castle.out" >/dev/null
status=$?
set -e
[ "$status" -eq 0 ] || { echo "dekorbo ended with $status"; exit 1; }
cmp "$source/samples/castle.bin" "$prefix/castle.out"
echo "installed programs made a round trip"
