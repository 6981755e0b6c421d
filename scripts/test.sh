#!/usr/bin/env bash
# Builds and runs every test suite: C++ (CTest), the interface's unit tests,
# end to end.
#
# The end-to-end files that run alone (they time what is heard on the audio
# clock) leave most of the machine idle, so they run first, as soon as the app,
# the test program and the voice model generator are built, while the rest of
# the build (the test suites) fills the idle time in the idle scheduling class:
# it gets no processor time they want, so their timing is as on a quiet
# machine. Then CTest, with the interface's unit tests beside it (they need
# nothing the C++ suites build), and last the other end-to-end files.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${OVREL_JOBS:-$(nproc)}
status=0
e2e_status=0
e2e=
[[ -x tests/e2e/run.sh ]] && e2e=1
if [[ -n "$e2e" ]]; then
  scripts/build.sh ovrel korvex-make-model
  started=$SECONDS
  tests/e2e/run.sh --build-only
  echo "# end-to-end test build: $((SECONDS - started)) s"
  started=$SECONDS
  OVREL_TEST_BINARY="$root/build/test-app/ovrel" tests/e2e/run.sh --alone &
  alone_pid=$!
  # Where the idle class is refused (a sandbox's system call filter), the lowest priority.
  idle=(chrt --idle 0)
  chrt --idle 0 true 2>/dev/null || idle=(nice -n 19)
  "${idle[@]}" cmake --build --preset default -j "$jobs" || status=1
  echo "# rest of the C++ build, beside the end-to-end files that run alone: $((SECONDS - started)) s"
  wait "$alone_pid" || e2e_status=1
  echo "# end-to-end files alone, with the rest of the build beside them: $((SECONDS - started)) s"
  ((status == 0)) || { echo "the build failed"; exit 1; }
else
  scripts/build.sh
fi
started=$SECONDS
vitest_pid=
if [[ -f web/package.json ]]; then
  vitest_log=$(mktemp "${TMPDIR:-/tmp}/ovrel-vitest.XXXXXX")
  trap 'rm -f "$vitest_log"' EXIT
  # As many test workers as build jobs (web/vite.config.ts reads OVREL_JOBS).
  (cd web && OVREL_JOBS=$jobs npm test --silent) >"$vitest_log" 2>&1 &
  vitest_pid=$!
fi
ctest --preset default -j "$jobs" || status=1
echo "# CTest: $((SECONDS - started)) s"
if [[ -n "$vitest_pid" ]]; then
  vitest_status=0
  wait "$vitest_pid" || vitest_status=1
  cat "$vitest_log"
  echo "# interface unit tests: done by $((SECONDS - started)) s"
  ((vitest_status == 0)) || { echo "the interface's unit tests failed"; status=1; }
fi
((status == 0)) || exit 1
if [[ -n "$e2e" ]]; then
  started=$SECONDS
  OVREL_TEST_BINARY="$root/build/test-app/ovrel" tests/e2e/run.sh --together || e2e_status=1
  echo "# end-to-end scenarios side by side: $((SECONDS - started)) s"
fi
exit "$e2e_status"
