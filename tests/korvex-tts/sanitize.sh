#!/usr/bin/env bash
# Builds the engine's test suites with AddressSanitizer + UndefinedBehavior-
# Sanitizer and with ThreadSanitizer (build-asan/, build-tsan/) and runs them.
#   tests/korvex-tts/sanitize.sh [asan|tsan]...
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
kinds=("$@")
[ ${#kinds[@]} -eq 0 ] && kinds=(asan tsan)
export OVREL_FIXTURES="$root/tests/fixtures"
for kind in "${kinds[@]}"; do
  case "$kind" in
    asan) flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
          tests=(korvex-ops/korvex_ops_test korvex-tts/korvex_tts_test korvex-tts/korvex_engine_test korvex-tts/korvex_session_test) ;;
    tsan) flags="-fsanitize=thread"
          tests=(korvex-tts/korvex_engine_test korvex-tts/korvex_session_test) ;;
    *) echo "unknown sanitizer $kind" >&2; exit 2 ;;
  esac
  cmake -S . -B "build-$kind" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVREL_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" > /dev/null
  targets=()
  for t in "${tests[@]}"; do targets+=("$(basename "$t")"); done
  cmake --build "build-$kind" --target "${targets[@]}" > /dev/null
  for t in "${tests[@]}"; do
    echo "== $kind $t"
    TSAN_OPTIONS=halt_on_error=1 "build-$kind/tests/$t" --gtest_brief=1
  done
done
