#!/usr/bin/env bash
# Installs whatever the build and the tests need that is missing: Debian packages, the web
# app's npm packages and the speech engine's source. Quick when everything is present.
set -euo pipefail
cd "$(dirname "$0")/.."

need_root() { if [ "$(id -u)" -ne 0 ]; then echo sudo; fi; }
# Parallel set-ups (and other users of apt) wait for the package lock instead of failing.
APT=(apt-get -o DPkg::Lock::Timeout=600)

missing=()
while read -r pkg; do
  [ -z "$pkg" ] && continue
  case "$pkg" in \#*) continue ;; esac
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done < tools/debian-packages.txt

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing Debian packages: ${missing[*]}"
  SUDO=$(need_root)
  $SUDO "${APT[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO "${APT[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! command -v node >/dev/null 2>&1; then
  echo "setup: installing Node.js"
  SUDO=$(need_root)
  DEBIAN_FRONTEND=noninteractive $SUDO "${APT[@]}" install -y -qq nodejs npm
fi
node -e 'const [a,b]=process.versions.node.split(".").map(Number); if (a<20||(a===20&&b<19)) { console.error("setup: Node.js 20.19 or newer is needed, found "+process.versions.node); process.exit(1) }'

# npm packages, reinstalled when the lock file changed since the last install.
npm_ci() {
  local dir=$1; shift
  local stamp="$dir/node_modules/.setup-stamp"
  if [ ! -f "$stamp" ] || [ "$dir/package-lock.json" -nt "$stamp" ]; then
    echo "setup: npm ci in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund "$@")
    touch "$stamp"
  fi
}
npm_ci web
npm_ci tools/service-standin
npm_ci third_party/whisper --ignore-scripts
