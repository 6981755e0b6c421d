#!/usr/bin/env bash
# Runs the book-opening benchmark in its own X display: bench/reader/run.sh [runs] [book.epub]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec xvfb-run -a -s "-screen 0 1366x768x24" node "$here/bench_open_book.mjs" "$@"
