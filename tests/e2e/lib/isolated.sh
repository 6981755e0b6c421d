#!/usr/bin/env bash
# Runs one scenario file ($2; run.sh runs several side by side) on an X display
# of its own and in a network namespace of its own: a 127.0.0.1 of its own,
# so the test build's one loopback port is the file's alone and no app of
# another file can reach its servers. Its output is printed whole when it ends
# (under the lock file $1), then a line with its result and time.
set -uo pipefail
# A default route (through the loopback device) keeps the web view online:
# without one it reports no network and the app holds back its uploads.
network_setup='ip link set lo up && ip route add default dev lo'
netns=(unshare --net)
((EUID == 0)) || netns=(unshare --map-root-user --net)
if [[ ${1:-} == --probe ]]; then
  "${netns[@]}" sh -c "$network_setup" 2>/dev/null
  exit
fi
# run.sh found no namespaces: the file runs alone, on the machine's network.
if [[ -n ${OVREL_E2E_SHARED_NETWORK:-} ]]; then
  netns=(env) network_setup=true
fi
output_lock=$1 file=$2
started=$SECONDS
output=$(mktemp "${TMPDIR:-/tmp}/ovrel-e2e-output.XXXXXX")
# The X server listens in the machine's namespace, where -displayfd picks a
# free display; the scenario reaches it through its socket file.
exec {display_fd}< <(exec Xvfb -displayfd 1 -nolisten tcp -screen 0 1366x768x24 2>/dev/null)
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null; rm -f "$output"' EXIT
read -r display <&"$display_fd" || { echo "not ok $file: the X server did not start"; exit 1; }
DISPLAY=:$display "${netns[@]}" sh -c "$network_setup"' && exec "$@"' sh \
  node --test --test-timeout=900000 "$file" >"$output" 2>&1
status=$?
result="ok $file in $((SECONDS - started)) s"
((status == 0)) || result="not ok $file (failed after $((SECONDS - started)) s)"
flock "$output_lock" sh -c 'cat "$1" && echo "# $2"' sh "$output" "$result"
exit $((status == 0 ? 0 : 1))
