#!/bin/bash
# Checks the downloads that scripts/release left in dist/: the sums hold,
# every file is 0644, the programs of the Windows ZIP convert the worked
# example under Wine and extract it again, need no DLL beyond Windows' own
# and speak no POSIX, its texts are Windows text, korbo.html is in the ZIP
# and beside it, the source tarball configures and builds on its own and
# refuses to make a release, and two clones at other paths, one with a
# blank in its name and under umask 077, release the very same bytes.
# Run from the top of the tree after scripts/release.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-missing wine wine64 unzip cmake g++ make binutils-mingw-w64-x86-64 binutils
checks=0
version=$(sed -n 's/^project(korbo_tools VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
work=$(mktemp -d)
trap 'rm -rf "$work"; wineserver -k >/dev/null 2>&1 || true' EXIT

(cd dist && sha256sum -c SHA256SUMS)
grep -q ' korbo.html$' dist/SHA256SUMS || { echo "korbo.html is not among the sums"; exit 1; }
for f in dist/*; do
    [ "$(stat -c %a "$f")" = 644 ] || { echo "$f is $(stat -c %a "$f"), not 644"; exit 1; }
done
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
for f in kalvars.exe dekorbo.exe korbolink.exe README.txt LICENSE.txt kalvars.txt dekorbo.txt \
         korbolink.txt korbo.html; do
    [ -s "$windows/$f" ] || { echo "missing from the ZIP: $f"; exit 1; }
done
cmp "$windows/korbo.html" dist/korbo.html
# Windows' own DLLs only, a stack protector, and no POSIX advice.
for f in "$windows"/*.exe; do
    if x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/.*DLL Name: //p' |
        grep -viE '^(kernel32|msvcrt|advapi32|ole32|user32)\.dll$'; then
        echo "$f needs a DLL beyond Windows' own"; exit 1
    fi
    # The programs are stripped: the stack protector shows by the words its
    # failure prints, which come with it from libssp, linked in statically
    # (read to the end: under pipefail an early exit of grep fails the pipe).
    strings -a "$f" | grep 'stack smashing detected' >/dev/null || { echo "$f has no stack protector"; exit 1; }
    if strings "$f" | grep -nE '/dev/tty|dialout|adduser|udev rule'; then
        echo "$f speaks of POSIX"; exit 1
    fi
done
# Windows text: CRLF line ends, and nothing that only holds on POSIX.
for f in README.txt LICENSE.txt kalvars.txt dekorbo.txt korbolink.txt; do
    if grep -q $'[^\r]$' "$windows/$f" || grep -q '^$' "$windows/$f"; then
        echo "$f has a line without CRLF"; exit 1
    fi
    if grep -nE '/dev/|umask|ulimit|nohup|/proc|udev|dialout|adduser|\$USER|FIFO|socket|symbolic link|follows the last /|permission bit|backslash is an ordinary|\bE(NOENT|ACCES|PERM|NOTDIR|ISDIR|BADF|NOSPC|ROFS|NXIO|IO)\b' "$windows/$f"; then
        echo "$f speaks of POSIX"; exit 1
    fi
done
checks=$((checks + 1))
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
if (cd "$source" && bash scripts/release >"$work/release.log" 2>&1); then
    echo "scripts/release ran in an unpacked tarball"; exit 1
fi
grep -q "this is no git clone" "$work/release.log"
[ ! -e "$source/dist" ] || { echo "a partial dist/ was left in the tarball's tree"; exit 1; }
checks=$((checks + 1))

# Reproducible: two clones at other paths, one with a blank in its name
# and under umask 077, release the same bytes as each other (and, from a
# clean tree, as dist/).
for clone in one "two and more"; do
    git clone -q "$PWD" "$work/$clone"
    if [ "$clone" = one ]; then
        (cd "$work/$clone" && bash scripts/release >"$work/$clone.log" 2>&1)
    else
        (umask 077 && cd "$work/$clone" && bash scripts/release >"$work/$clone.log" 2>&1)
    fi || { tail -30 "$work/$clone.log"; exit 1; }
done
diff "$work/one/dist/SHA256SUMS" "$work/two and more/dist/SHA256SUMS"
if [ -z "$(git status --porcelain --untracked-files=no)" ]; then
    diff dist/SHA256SUMS "$work/one/dist/SHA256SUMS"
fi
echo "two clones released the same bytes"
checks=$((checks + 1))
echo "release: $checks passed, 0 failed"
