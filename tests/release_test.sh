#!/bin/bash
# Checks the downloads that scripts/release left in dist/: the sums hold,
# the programs of the Windows ZIP convert the worked example under Wine
# and extract it again, and the source tarball configures and builds on
# its own. Run from the top of the tree after scripts/release.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-missing wine wine64 unzip cmake g++ make
checks=0
version=$(sed -n 's/^project(korbo_tools VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
work=$(mktemp -d)
trap 'rm -rf "$work"; wineserver -k >/dev/null 2>&1 || true' EXIT

(cd dist && sha256sum -c SHA256SUMS)
checks=$((checks + 1))

# The worked example: model 85, the name world, the payload 01 02 03.
printf '\x01\x02\x03' > "$work/world.bin"
{
    printf '**TI85**\x1a\x0c\x00'
    head -c 42 /dev/zero
    printf '\x12\x00\x09\x00\x05\x00\x0c\x05world\x05\x00\x03\x00\x01\x02\x03\x55\x02'
} > "$work/expected.85s"

(cd "$work" && unzip -q "$OLDPWD/dist/korbo-tools-$version-win64.zip")
windows=$work/korbo-tools-$version-win64
for f in kalvars.exe dekorbo.exe korbolink.exe README.md LICENSE.txt kalvars.txt dekorbo.txt \
         korbolink.txt; do
    [ -s "$windows/$f" ] || { echo "missing from the ZIP: $f"; exit 1; }
done
export WINEPREFIX=$work/wine-prefix WINEDEBUG=-all
(cd "$work" && wine "$windows/kalvars.exe" world.bin </dev/null >"$work/wine.log" 2>&1) ||
    { cat "$work/wine.log"; exit 1; }
cmp "$work/expected.85s" "$work/world.85s"
status=0
(cd "$work" && wine "$windows/dekorbo.exe" world.85s back.bin </dev/null >/dev/null 2>&1) || status=$?
[ "$status" -eq 2 ] || { echo "dekorbo.exe ended with $status, not 2"; exit 1; }
cmp "$work/world.bin" "$work/back.bin"
echo "the Windows programs of the ZIP converted and extracted the worked example"
checks=$((checks + 2))

tar -xzf "dist/korbo-tools-$version.tar.gz" -C "$work"
source=$work/korbo-tools-$version
cmake -S "$source" -B "$source/build" -DKORBO_TESTS=OFF >/dev/null
cmake --build "$source/build" -j "$(nproc)" >/dev/null
"$source/build/kalvars" "$work/world.bin" 2>/dev/null
cmp "$work/expected.85s" "$work/world.85s"
echo "the source tarball builds, and its kalvars writes the worked example"
checks=$((checks + 1))
echo "release: $checks passed, 0 failed"
