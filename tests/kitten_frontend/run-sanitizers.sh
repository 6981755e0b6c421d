#!/bin/sh
# Builds and runs the speech-text suites (tts_text, phonetisaurus,
# kitten_frontend) under sanitizers, in their own build folders:
#   build-ubsan/  UndefinedBehaviorSanitizer + AddressSanitizer, with the C++
#                 library's bounds assertions (the number-word tables)
#   build-tsan/   ThreadSanitizer (the front end shared by two threads)
# Usage: tests/kitten_frontend/run-sanitizers.sh [ubsan|tsan]...  (both by default)
set -eu
root="$(cd "$(dirname "$0")/../.." && pwd)"
targets="tts_text_tests phonetisaurus_tests kitten_frontend_tests"
export OVREL_FIXTURES="$root/tests/fixtures"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1"

run() {
  name=$1 flags=$2
  dir="$root/build-$name"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOVREL_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$flags -fno-omit-frame-pointer" >/dev/null
  # shellcheck disable=SC2086
  cmake --build "$dir" --target $targets
  for t in $targets; do
    lib=${t%_tests}
    echo "== $name: $t"
    "$dir/tests/$lib/$t" --gtest_brief=1
  done
}

for which in ${@:-ubsan tsan}; do
  case $which in
    ubsan) run ubsan "-fsanitize=undefined,address -fno-sanitize-recover=all -D_GLIBCXX_ASSERTIONS" ;;
    tsan) run tsan "-fsanitize=thread" ;;
    *) echo "unknown sanitizer: $which" >&2; exit 2 ;;
  esac
done
