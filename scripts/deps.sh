#!/usr/bin/env bash
# Installs the build and test dependencies on Debian 12; does nothing when they are already present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libsqlite3-dev nlohmann-json3-dev libsimdjson-dev
  libcurl4-openssl-dev ca-certificates libssl-dev libsodium-dev libidn2-dev libicu-dev
  libbrotli-dev brotli zlib1g-dev libglib2.0-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libgl1-mesa-dri libayatana-appindicator3-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev openssl minisign jq
  fonts-wqy-microhei
  chromium xvfb xauth x11-utils dbus webkit2gtk-driver python3 python3-gi gir1.2-gtk-3.0
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# Node is usually there already (and may not come from Debian); only a machine without it gets Debian's.
command -v node >/dev/null 2>&1 || missing+=(nodejs npm)

if [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# --- Page checks: the npm tools of the page (TypeScript, ESLint, playwright-core; no browser download,
# the tests drive Debian's chromium). Installed from the lockfile when node_modules is missing or the
# lockfile changed since the last install.
(
  cd "$(dirname "$0")/.."
  lock_sum=$(sha256sum package-lock.json | cut -d' ' -f1)
  if [ ! -d node_modules ] || [ "$(cat node_modules/.qm-lock-sha256 2>/dev/null)" != "$lock_sum" ]; then
    npm ci --no-audit --no-fund --loglevel=error
    echo "$lock_sum" > node_modules/.qm-lock-sha256
  fi
)
