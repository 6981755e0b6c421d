#!/usr/bin/env bash
# Runs every test suite: C++ (CTest), the interface's unit tests, end to end.
# The interface's unit tests need nothing the C++ suites build, so they run
# beside CTest and the end-to-end program's build, each filling the time the
# others leave idle; the end-to-end scenarios, which time what they see, run
# after them on an otherwise quiet machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${OVREL_JOBS:-$(nproc)}
vitest_pid=
if [[ -f web/package.json ]]; then
  vitest_log=$(mktemp "${TMPDIR:-/tmp}/ovrel-vitest.XXXXXX")
  trap 'rm -f "$vitest_log"' EXIT
  # As many test workers as build jobs (web/vite.config.ts reads OVREL_JOBS).
  (cd web && OVREL_JOBS=$jobs npm test --silent) >"$vitest_log" 2>&1 &
  vitest_pid=$!
fi
status=0
e2e_build_pid=
if [[ -x tests/e2e/run.sh ]]; then
  tests/e2e/run.sh --build-only &
  e2e_build_pid=$!
fi
ctest --preset default -j "$jobs" || status=1
echo "# CTest: ${SECONDS} s"
if [[ -n "$e2e_build_pid" ]]; then
  wait "$e2e_build_pid" || status=1
  echo "# end-to-end test build: done by ${SECONDS} s"
fi
if [[ -n "$vitest_pid" ]]; then
  vitest_status=0
  wait "$vitest_pid" || vitest_status=1
  cat "$vitest_log"
  echo "# interface unit tests: done by ${SECONDS} s"
  ((vitest_status == 0)) || { echo "the interface's unit tests failed"; status=1; }
fi
((status == 0)) || exit 1
if [[ -x tests/e2e/run.sh ]]; then
  started=$SECONDS
  OVREL_TEST_BINARY="$root/build/test-app/ovrel" tests/e2e/run.sh
  echo "# end-to-end scenarios: $((SECONDS - started)) s"
fi
