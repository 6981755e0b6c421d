#!/usr/bin/env bash
# Builds the engine's libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for the given seconds (default 60).
#   fuzz/korvex/run.sh [seconds] [target...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(safetensors config tokenizer npy)
build="$root/build-fuzz"
source "$here/../run-targets.sh"
need_clang
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" >/dev/null
"$build/korvex_fuzz_seeds" "$build/corpus"
run_fuzz_targets "$build" "$build" "$seconds" "${targets[@]}"
