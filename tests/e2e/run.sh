#!/usr/bin/env bash
# End-to-end scenarios: the real app in its real web view under Xvfb, driven
# through WebKitWebDriver. Every file in scenarios/ is a node:test file; pass
# file names to run only those.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
[[ -x ../../build/src/ovrel || -n "${OVREL_BINARY:-}" ]] || { echo "build the app first (make build)"; exit 1; }
[[ -d node_modules ]] || npm ci --no-audit --no-fund --loglevel=error
mkdir -p ../../build/e2e
if (($#)); then files=("$@"); else files=(scenarios/*.test.mjs); fi
# One display for the run; scenarios go one at a time since they look windows up by title.
exec xvfb-run -a -s "-screen 0 1366x768x24" \
  node --test --test-concurrency=1 --test-timeout=120000 "${files[@]}"
