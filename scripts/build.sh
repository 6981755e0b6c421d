#!/usr/bin/env bash
# Builds the interface (when present) and then the executable and the tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [[ -f web/package.json ]]; then
  (cd web && npm run --silent build)
fi
cmake --preset default >/dev/null
cmake --build --preset default -j "${OVREL_JOBS:-$(nproc)}"
