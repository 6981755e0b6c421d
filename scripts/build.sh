#!/usr/bin/env bash
# Builds the interface (when present) and then the executable and the tests.
# The interface's type check runs beside the C++ configure and build, which
# need only its bundle (embedded in the executable). Target names, when
# given, build only those (scripts/test.sh builds what its first tests need
# first).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
typecheck=
if [[ -f web/package.json ]]; then
  (cd web && npm run --silent bundle)
  echo "# interface bundle: ${SECONDS} s"
  (cd web && npm run --silent typecheck) &
  typecheck=$!
fi
started=$SECONDS
cmake --preset default >/dev/null
echo "# configure: $((SECONDS - started)) s"
started=$SECONDS
targets=()
if (($#)); then targets=(--target "$@"); fi
cmake --build --preset default -j "${OVREL_JOBS:-$(nproc)}" "${targets[@]}"
echo "# C++ build: $((SECONDS - started)) s"
if [[ -n "$typecheck" ]]; then
  wait "$typecheck" || { echo "the interface's type check failed"; exit 1; }
fi
