#!/usr/bin/env bash
# Installs what the build and the tests need and is not yet present: the Debian packages listed
# in scripts/packages.txt, those in scripts/packages-backports.txt from bookworm-backports, and
# the npm test peers pinned under test-tools/<peer>/package-lock.json.
# Idempotent and quiet when everything is present.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

read_list() { sed -e 's/#.*//' -e 's/[[:space:]]//g' "$1" | grep -v '^$' || true; }
missing_of() {
  local pkg status
  for pkg in "$@"; do
    status="$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)"
    [ "$status" = "installed" ] || echo "$pkg"
  done
}

updated=0
apt_update() {
  [ "$updated" -eq 1 ] && return 0
  "${sudo_cmd[@]}" apt-get update -q >/dev/null
  updated=1
}

mapfile -t wanted < <(read_list "$here/packages.txt")
mapfile -t missing < <(missing_of "${wanted[@]}")
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${#missing[@]} package(s): ${missing[*]}"
  apt_update
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ -f "$here/packages-backports.txt" ]; then
  mapfile -t wanted < <(read_list "$here/packages-backports.txt")
  mapfile -t missing < <(missing_of "${wanted[@]}")
  if [ ${#missing[@]} -gt 0 ]; then
    list=/etc/apt/sources.list.d/bookworm-backports.sources
    if [ ! -f "$list" ]; then
      printf '%s\n' 'Types: deb' 'URIs: http://deb.debian.org/debian' 'Suites: bookworm-backports' \
        'Components: main' 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' |
        "${sudo_cmd[@]}" tee "$list" >/dev/null
      updated=0
    fi
    echo "setup: installing ${#missing[@]} backport package(s): ${missing[*]}"
    apt_update
    "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends -t bookworm-backports \
      "${missing[@]}" >/dev/null
  fi
fi

# Test peers from npm: each folder pins its own exact versions, so one peer's update never
# moves another's. Reinstalled only when the lock file changed since the last install.
shopt -s nullglob
locks=("$root"/test-tools/*/package-lock.json)
if [ ${#locks[@]} -gt 0 ]; then
  if ! command -v npm >/dev/null 2>&1; then
    echo "setup: installing nodejs and npm"
    apt_update
    "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends nodejs npm >/dev/null
  fi
  for lock in "${locks[@]}"; do
    dir="$(dirname "$lock")"
    stamp="$dir/node_modules/.vorn-lock"
    if [ -f "$stamp" ] && cmp -s "$lock" "$stamp"; then continue; fi
    echo "setup: npm ci in ${dir#"$root"/}"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    cp "$lock" "$stamp"
  done
fi
