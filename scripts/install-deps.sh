#!/usr/bin/env bash
# Installs what the build and the tests need and is missing: Debian packages
# listed in scripts/deps/*.apt, then the interface's npm packages. Safe to rerun.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

mapfile -t wanted < <(cat "$root"/scripts/deps/*.apt | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)
# Node.js may come from elsewhere with its own npm; Debian's is only the fallback.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  wanted+=(nodejs npm)
fi
missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo "installing Debian packages: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages, reinstalled only when the lock file changed since the last
# install. The folders install side by side (mostly waiting on downloads and
# disk); the lock files pin every package, so cached ones are not checked again.
pids=()
for dir in "$root/web" "$root/tests/e2e" "$root/third_party/npm"; do
  [[ -f "$dir/package-lock.json" ]] || continue
  stamp="$dir/node_modules/.ovrel-lock-hash"
  want=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
  if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$want" ]]; then
    echo "npm ci in ${dir#$root/}"
    (cd "$dir" && npm ci --prefer-offline --no-audit --no-fund --loglevel=error && echo "$want" > "$stamp") &
    pids+=($!)
  fi
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
exit "$failed"
