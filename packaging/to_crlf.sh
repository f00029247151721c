#!/bin/bash
# Copies a text file with Windows line ends. Arguments: the file, the copy.
set -euo pipefail
sed 's/$/\r/' "$1" > "$2"
