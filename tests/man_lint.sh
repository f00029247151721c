#!/bin/bash
# The manual pages format without a single warning, in their POSIX and
# their Windows versions (the register W set).
set -euo pipefail
status=0
for page in "$@"; do
    for variant in "" "-rW1"; do
        warnings=$(MANROFFOPT=$variant MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
        if [ -n "$warnings" ]; then
            echo "$page ${variant:-(POSIX)}:"
            echo "$warnings"
            status=1
        fi
    done
done
exit $status
