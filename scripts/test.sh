#!/usr/bin/env bash
# Runs every test suite: C++ (CTest), the interface's unit tests, end to end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
ctest --preset default -j "${OVREL_JOBS:-$(nproc)}"
if [[ -f web/package.json ]]; then
  # As many test workers as build jobs (Vitest leaves a core to itself by
  # default, which on a small machine halves its speed).
  (cd web && npm test --silent -- --maxWorkers="${OVREL_JOBS:-$(nproc)}")
fi
if [[ -x tests/e2e/run.sh ]]; then
  tests/e2e/run.sh
fi
