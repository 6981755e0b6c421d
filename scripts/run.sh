#!/usr/bin/env bash
# Opens the app; without a display it starts one under Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1366x768x24" "$root/build/src/ovrel" "$@"
fi
exec "$root/build/src/ovrel" "$@"
