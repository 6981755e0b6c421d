#!/usr/bin/env bash
# End-to-end scenarios: the real app in its real web view under Xvfb, driven
# through WebKitWebDriver. Every file in scenarios/ is a node:test file; pass
# file names to run only those, --build-only to build the test program and
# stop, or --alone / --together to run only the files that run alone (see
# below) or only the others.
set -euo pipefail
group=
case "${1:-}" in
  --alone | --together) group=${1#--} && shift ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cd "$here"
[[ -x ../../build/src/ovrel || -n "${OVREL_BINARY:-}" ]] || { echo "build the app first (make build)"; exit 1; }
[[ -d node_modules ]] || npm ci --no-audit --no-fund --loglevel=error
mkdir -p ../../build/e2e

# The test build: the program's end-to-end variant (the target ovrel_e2e of
# the product's build folder), which links the product's libraries with
# lib/settings.json compiled in (every outside endpoint on 127.0.0.1, see
# lib/loopback.mjs), the test seams, and its own interface, built here into
# build/test-app/web and packed at the fastest Brotli level. Only those few
# pieces are compiled for it; later runs rebuild what changed.
if [[ -z "${OVREL_TEST_BINARY:-}" ]]; then
  [[ -d "$root/web/node_modules" && -f "$root/build/build.ninja" ]] || { echo "build the app first (make build)"; exit 1; }
  test_app="$root/build/test-app"
  (cd "$root/web" && npm run --silent prepare-fonts >/dev/null)
  node lib/build-interface.mjs lib/settings.json "$test_app/web-next"
  # Unchanged output keeps its file times and the stamp, so the asset table is not packed again.
  if [[ -f "$test_app/web.stamp" ]] && diff -rq "$test_app/web-next" "$test_app/web" >/dev/null 2>&1; then
    rm -rf "$test_app/web-next"
  else
    rm -rf "$test_app/web" && mv "$test_app/web-next" "$test_app/web"
    touch "$test_app/web.stamp"
  fi
  cmake --build "$root/build" --target ovrel_e2e -j "${OVREL_JOBS:-$(nproc)}" >"$test_app/build.log" 2>&1 ||
    { cat "$test_app/build.log"; echo "the test build failed"; exit 1; }
fi
[[ "${1:-}" != --build-only ]] || exit 0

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

# One GStreamer plugin registry for the run: each app has a fresh cache
# folder, where the web view would otherwise scan every plugin again.
export GST_REGISTRY="$sound_dir/gstreamer-registry.bin"

if (($#)); then files=("$@"); else files=(scenarios/*.test.mjs); fi
# Scenario files run side by side, OVREL_E2E_JOBS at a time, each with a
# display and a loopback network of its own (lib/isolated.sh). By default
# three run at once from two cores up, one on a single core. A file spends
# most of its time waiting on its app: on two cores the 33 files side by side
# take a third of their summed time (4 to 7 min where it is 11 to 21 min),
# which keeps make test there within its 15 min, and three held ten runs in a
# row. More beside them make a busy machine's timers and page loads late
# enough to fail the checks that wait on them.
# The time limit is per test: some journeys take minutes of reading or listening.
cores=${OVREL_JOBS:-$(nproc)}
jobs=${OVREL_E2E_JOBS:-$((cores >= 2 ? 3 : 1))}
# Without network namespaces (no root and no user namespaces) the files share
# the machine's loopback port, so they go one at a time.
if ! lib/isolated.sh --probe; then
  echo "# no network namespaces here: scenario files run one at a time"
  export OVREL_E2E_SHARED_NETWORK=1
  jobs=1
fi
# Files that time what is heard on the audio clock run after the others, one
# at a time: an app beside them makes their page's timers late.
alone=() together=()
for file in "${files[@]}"; do
  if grep -q "^// Runs alone:" "$file"; then
    [[ $group == together ]] || alone+=("$file")
  else
    [[ $group == alone ]] || together+=("$file")
  fi
done
status=0
started=$SECONDS
if ((${#together[@]})); then
  printf '%s\0' "${together[@]}" | xargs -0 -n 1 -P "$jobs" lib/isolated.sh "$sound_dir/output.lock" || status=1
  echo "# ${#together[@]} files side by side: $((SECONDS - started)) s"
fi
started=$SECONDS
for file in "${alone[@]}"; do
  lib/isolated.sh "$sound_dir/output.lock" "$file" || status=1
done
((${#alone[@]} == 0)) || echo "# ${#alone[@]} files alone: $((SECONDS - started)) s"
((status == 0)) || { echo "end-to-end scenarios failed (lines starting with 'not ok')"; exit 1; }
