#!/usr/bin/env bash
# Builds the interface (when present) and then the executable and the tests.
# The interface's type check runs beside the C++ configure and build, which
# need only its bundle (embedded in the executable).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
typecheck=
if [[ -f web/package.json ]]; then
  (cd web && npm run --silent bundle)
  (cd web && npm run --silent typecheck) &
  typecheck=$!
fi
cmake --preset default >/dev/null
cmake --build --preset default -j "${OVREL_JOBS:-$(nproc)}"
if [[ -n "$typecheck" ]]; then
  wait "$typecheck" || { echo "the interface's type check failed"; exit 1; }
fi
