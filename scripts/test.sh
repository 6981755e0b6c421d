#!/usr/bin/env bash
# Runs every test suite: C++ (CTest), the interface's unit tests, end to end.
# CTest runs beside the end-to-end program's build. The end-to-end scenarios
# then run, and beside them the interface's unit tests, which need nothing the
# C++ build makes, at the lowest priority: they fill the time the scenarios
# leave idle waiting on the app, and yield the processor whenever a scenario
# wants it, so the scenarios see the machine as quiet as before.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${OVREL_JOBS:-$(nproc)}
status=0
e2e_build=
if [[ -x tests/e2e/run.sh ]]; then
  tests/e2e/run.sh --build-only &
  e2e_build=$!
fi
ctest --preset default -j "$jobs" || status=1
if [[ -n "$e2e_build" ]]; then
  wait "$e2e_build" || status=1
fi
((status == 0)) || exit 1
vitest_pid=
if [[ -f web/package.json ]]; then
  vitest_log=$(mktemp "${TMPDIR:-/tmp}/ovrel-vitest.XXXXXX")
  trap 'rm -f "$vitest_log"' EXIT
  # As many test workers as build jobs (Vitest leaves a core to itself by
  # default, which on a small machine halves its speed).
  (cd web && nice -n 19 npm test --silent -- --maxWorkers="$jobs") >"$vitest_log" 2>&1 &
  vitest_pid=$!
fi
if [[ -x tests/e2e/run.sh ]]; then
  OVREL_TEST_BINARY="$root/build/test-app/ovrel" tests/e2e/run.sh || status=1
fi
if [[ -n "$vitest_pid" ]]; then
  vitest_status=0
  wait "$vitest_pid" || vitest_status=1
  cat "$vitest_log"
  ((vitest_status == 0)) || { echo "the interface's unit tests failed"; status=1; }
fi
((status == 0)) || exit 1
