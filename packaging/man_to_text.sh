#!/bin/bash
# Formats a manual page as plain ASCII text with Windows line ends.
# Arguments: the page, the text file to write.
set -euo pipefail
MANWIDTH=80 man -E ascii -l "$1" | sed 's/$/\r/' > "$2"
