#!/usr/bin/env bash
# Installs every build and test dependency on a fresh Debian 12 machine.
# Safe to run again: apt-get skips what is present, npm reuses node_modules.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# util-linux: setpriv, with which the local-users suite becomes two unprivileged uids.
# e2fsprogs: chattr, with which the fault tests make a settings directory unchangeable.
# libcurl4-doc: the versions of libcurl's names (scripts/curl-names.sh).
# librsvg2-bin, icnsutils: the Mac icon made from the SVG and its sizes listed (scripts/make-icns.sh).
# glib-networking, gsettings-desktop-schemas: GIO's desktop proxy resolver and GNOME's proxy
# settings, which the transport test reads through a keyfile.
# squid-openssl (squid that can inspect TLS), nftables, iproute2, dbus (dbus-run-session)
# libproxy1-plugin-webkit (the JavaScript runner behind GLib's PAC runner) and dante-server
# (a SOCKS5 proxy with name and password): the suite over real parts (tests/realnet), in a
# network namespace of its own.
pkgs=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libre2-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libcpp-httplib-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev
  xvfb xauth imagemagick chromium libx11-dev libxtst6
  dpkg-dev file lintian desktop-file-utils appstream man-db
  tmux procps util-linux e2fsprogs python3 ca-certificates openssl
  libc++-14-dev libc++abi-14-dev unifdef ccache libcurl4-doc librsvg2-bin icnsutils
  glib-networking gsettings-desktop-schemas
  squid-openssl nftables iproute2 dbus libproxy1-plugin-webkit dante-server
)
# The machine may carry its own Node.js (with npm); Debian's would conflict with it.
command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || pkgs+=(nodejs npm)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Page tests: playwright-core drives Debian's Chromium; it never downloads a browser.
if [ -f "$here/tests/page/package.json" ]; then
  (cd "$here/tests/page" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm install --no-audit --no-fund --silent)
fi
