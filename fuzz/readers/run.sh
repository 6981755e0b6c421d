#!/usr/bin/env bash
# Builds the libFuzzer targets for the program's readers of outside input with
# clang (AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for
# the given seconds (default 60), one after another.
#   fuzz/readers/run.sh [seconds] [target...]
# The build lives in build-fuzz-readers/; each target's corpus grows in
# build-fuzz-readers/corpus/<target>, crashes land in artifacts/<target>/.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(update_manifest minisign update_unpack model_unpack download_client ipc_args
  fs_scope dotenv launch_message deep_link)
build="$root/build-fuzz-readers"
source "$here/../run-targets.sh"
need_clang
# The whole program's libraries carry the instrumentation; only the fuzz
# targets and what they link are built. The interface is the small fixture.
mkdir -p "$build"
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DOVREL_BUILD_TESTS=OFF -DOVREL_BUILD_BENCH=OFF -DOVREL_BUILD_FUZZ=ON \
  -DOVREL_ASSET_DIR="$root/tests/fixtures/config/assets" >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; exit 1; }
cmake --build "$build" --target ovrel_fuzz -j "${OVREL_JOBS:-$(nproc)}" >"$build/build.log" 2>&1 ||
  { tail -60 "$build/build.log"; exit 1; }
"$build/fuzz/readers/ovrel_fuzz_seeds" "$build/corpus"
run_fuzz_targets "$build/fuzz/readers" "$build" "$seconds" "${targets[@]}"
