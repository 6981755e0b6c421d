#!/usr/bin/env bash
# End-to-end scenarios: the real app in its real web view under Xvfb, driven
# through WebKitWebDriver. Every file in scenarios/ is a node:test file; pass
# file names to run only those.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cd "$here"
[[ -x ../../build/src/ovrel || -n "${OVREL_BINARY:-}" ]] || { echo "build the app first (make build)"; exit 1; }
[[ -d node_modules ]] || npm ci --no-audit --no-fund --loglevel=error
mkdir -p ../../build/e2e

# The test build: the same program with lib/settings.json, which points every
# outside endpoint at 127.0.0.1 (lib/loopback.mjs), in a build folder of its
# own. Only the executable is built, unoptimised, its interface packed at
# the fastest Brotli level; later runs rebuild what changed.
if [[ -z "${OVREL_TEST_BINARY:-}" ]]; then
  [[ -d "$root/web/node_modules" ]] || { echo "build the app first (make build)"; exit 1; }
  test_build="$root/build/e2e-app"
  (cd "$root/web" && npm run --silent prepare-fonts >/dev/null)
  node lib/build-interface.mjs lib/settings.json "$test_build/web-next"
  # Unchanged output keeps its file times, so the asset table is not packed again.
  if diff -rq "$test_build/web-next" "$test_build/web" >/dev/null 2>&1; then
    rm -rf "$test_build/web-next"
  else
    rm -rf "$test_build/web" && mv "$test_build/web-next" "$test_build/web"
  fi
  build_test_app() {
    # With the test seams: opened URLs recorded, dialogs answered from a script.
    if [[ ! -f "$test_build/build.ninja" ]] || ! grep -q '^OVREL_TEST_SEAMS:BOOL=ON$' "$test_build/CMakeCache.txt"; then
      cmake -S "$root" -B "$test_build" -G Ninja -DCMAKE_BUILD_TYPE=None \
        -DOVREL_SETTINGS_FILE="$here/lib/settings.json" -DOVREL_ASSET_DIR="$test_build/web" \
        -DOVREL_ASSET_QUALITY=1 -DOVREL_TEST_SEAMS=ON || return
    fi
    cmake --build "$test_build" --target ovrel -j "${OVREL_JOBS:-$(nproc)}"
  }
  build_test_app >"$test_build/build.log" 2>&1 || { cat "$test_build/build.log"; echo "the test build failed"; exit 1; }
fi

# A sound server of the run's own with a null sink, so that the web view's
# audio clock runs without a sound device; its address goes to the scenarios
# that ask for sound (startApp({ sound: true })) as OVREL_E2E_PULSE_SERVER.
# An existing server (PULSE_SERVER set, or a desktop session's) is used as it is.
sound_dir=$(mktemp -d "${TMPDIR:-/tmp}/ovrel-e2e-sound.XXXXXX")
echo "autospawn = no" >"$sound_dir/client.conf"
export PULSE_CLIENTCONFIG="$sound_dir/client.conf"
trap 'rm -rf "$sound_dir"' EXIT
if [[ -z "${PULSE_SERVER:-}" ]] && command -v pulseaudio >/dev/null && ! pactl info >/dev/null 2>&1; then
  PULSE_RUNTIME_PATH="$sound_dir" PULSE_STATE_PATH="$sound_dir" pulseaudio -n --daemonize=no --use-pid-file=no \
    --exit-idle-time=-1 --disable-shm=yes --log-target=file:"$sound_dir/log" \
    --load="module-null-sink sink_name=ovrel-e2e" \
    --load="module-native-protocol-unix socket=$sound_dir/native auth-anonymous=1" &
  sound_pid=$!
  trap 'kill "$sound_pid" 2>/dev/null; wait "$sound_pid" 2>/dev/null; rm -rf "$sound_dir"' EXIT
  export OVREL_E2E_PULSE_SERVER="unix:$sound_dir/native"
  for _ in $(seq 100); do PULSE_SERVER=$OVREL_E2E_PULSE_SERVER pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  PULSE_SERVER=$OVREL_E2E_PULSE_SERVER pactl info >/dev/null 2>&1 || { cat "$sound_dir/log"; echo "the sound server did not start"; exit 1; }
fi

if (($#)); then files=("$@"); else files=(scenarios/*.test.mjs); fi
# One display for the run; scenarios go one at a time since they look windows up by title.
# The time limit is per file: a file may first wait its turn for the shared
# loopback port, and some journeys take minutes of reading or listening.
xvfb-run -a -s "-screen 0 1366x768x24" \
  node --test --test-concurrency=1 --test-timeout=900000 "${files[@]}"
