#!/bin/bash
# Formats a manual page as plain ASCII text with Windows line ends, in its
# Windows version (the register W set: the passages that differ between
# POSIX and Windows come out as they hold on Windows).
# Arguments: the page, the text file to write.
set -euo pipefail
MANROFFOPT=-rW1 MANWIDTH=80 man -E ascii -l "$1" | sed 's/$/\r/' > "$2"
