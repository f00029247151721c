#!/bin/bash
# The arrows between the folders of the source tree, checked: each folder
# may include from the folders its line below names, and from no other;
# cable/sources.h is cable/'s alone, and a test file (*_test.cc) may
# include what it tests with. An include across an arrow the design does
# not have fails, and so does a table that would let the folders form a
# circle. Run with the source tree's root as the argument.
set -euo pipefail
cd "$1"

declare -A allowed=(
    [varfile]=""
    [platform]=""
    [picture]=""
    [link]="varfile"
    [cable]=""
    [transfer]="link varfile cable"
    [converter]="varfile platform"
    [extractor]="varfile platform"
    [korbolink]="transfer link varfile cable platform picture"
    [web]="transfer link varfile cable platform picture converter extractor"
    [bench]="link varfile tests"
)
# Headers a folder may take from another that are not the whole folder:
# transfer/ and the page know the cables' numbers, not their I/O; the
# benchmark times the transfers against the scripted calculator alone.
declare -A only=(
    [transfer:cable]="cable/cable.h"
    [web:cable]="cable/cable.h"
    [web:converter]="converter/kalvars.h"
    [web:extractor]="extractor/dekorbo.h"
    [bench:tests]="tests/calculator.h"
)

status=0

# No circle: every folder reaches only folders that cannot reach it back.
reaches() {
    local from=$1 to=$2 seen=" $3 "
    local next
    for next in ${allowed[$from]:-}; do
        [ "$next" = "$to" ] && return 0
        [[ $seen == *" $next "* ]] && continue
        reaches "$next" "$to" "$3 $next" && return 0
    done
    return 1
}
for folder in "${!allowed[@]}"; do
    if reaches "$folder" "$folder" "$folder"; then
        echo "the arrows let $folder reach itself: the table has a circle"
        status=1
    fi
done

for folder in "${!allowed[@]}"; do
    for file in "$folder"/*.cc "$folder"/*.h; do
        [ -e "$file" ] || continue
        while IFS= read -r included; do
            target=${included%%/*}
            [ "$target" = "$folder" ] && continue
            case $file in *_test.cc) [ "$target" = tests ] && continue ;; esac
            if [[ " ${allowed[$folder]} " != *" $target "* ]]; then
                echo "$file includes $included: $folder/ has no arrow to $target/"
                status=1
            elif [ -n "${only[$folder:$target]:-}" ] &&
                 [[ " ${only[$folder:$target]} " != *" $included "* ]]; then
                echo "$file includes $included: $folder/ takes only ${only[$folder:$target]} of $target/"
                status=1
            fi
        done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
    done
done
# The sources of the cables share their port with no one else.
while IFS= read -r file; do
    case $file in cable/*) ;; *) echo "$file includes cable/sources.h, which is cable/'s own"; status=1 ;; esac
done < <(grep -rl --include='*.cc' --include='*.h' '#include "cable/sources.h"' . | sed 's|^\./||' | grep -v '^build' || true)
exit $status
