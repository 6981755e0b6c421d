#!/usr/bin/env bash
# Signs a release package for the updater:
#
#   scripts/sign-release.sh PACKAGE VERSION SECRET_KEY [PLATFORM]
#
# writes PACKAGE.minisig, whose Base64 is the manifest's "signature" for that
# platform (linux-x86_64 unless given). The trusted comment, signed with the
# package, names the release: "version:VERSION platform:PLATFORM". The
# updater installs a package only when these match the manifest's offer and
# the version is newer than the running one, so the manifest (which is not
# signed) cannot relabel an older package. minisign asks for the secret
# key's password on its standard input.
set -euo pipefail
if (($# < 3 || $# > 4)); then
  echo "usage: $0 PACKAGE VERSION SECRET_KEY [PLATFORM]" >&2
  exit 2
fi
package=$1 version=${2#v} key=$3 platform=${4:-linux-x86_64}
if [[ ! $version =~ ^[0-9]+\.[0-9]+\.[0-9]+([-+][0-9A-Za-z.+-]*)?$ ]]; then
  echo "not a semantic version: $2" >&2
  exit 2
fi
exec minisign -S -s "$key" -m "$package" -x "$package.minisig" -t "version:$version platform:$platform"
