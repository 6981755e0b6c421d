#!/usr/bin/env bash
# Read-aloud's first audio with 1 and 4 voice-engine workers:
#   bench/read-aloud/run.sh [repetitions]
# Needs the app built (make build). Runs inside the end-to-end harness
# (tests/e2e/run.sh: the test build, Xvfb, a sound server with a null sink);
# the figures are printed and kept in build/bench/read-aloud-first-audio.txt.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
mkdir -p "$root/build/bench"
shim="$root/build/bench/processor-count.so"
cc -shared -fPIC -O2 -o "$shim" "$here/processor_count.c"
OVREL_BENCH_RUNS="${1:-7}" OVREL_BENCH_PROCESSOR_SHIM="$shim" "$root/tests/e2e/run.sh" "$here/first_audio.mjs" >"$root/build/bench/read-aloud-first-audio.log" 2>&1 ||
  { cat "$root/build/bench/read-aloud-first-audio.log"; exit 1; }
echo "uptime: $(uptime)"
cat "$root/build/bench/read-aloud-first-audio.txt"
