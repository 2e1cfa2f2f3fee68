#!/usr/bin/env bash
# Makes the installable package and prints its path on the last line: on
# Linux a Debian package (.deb), checked clean by lintian,
# desktop-file-validate and appstreamcli; on macOS a disk image (.dmg) holding
# the application bundle (sign and notarise it as the README says).
#
#   bash scripts/package.sh            configures and builds build-release (Release)
#   bash scripts/package.sh <dir>      packages the optimised tree <dir> instead
#                                      (the test command passes its `build`)
#
# The Console URL and the version come from the build, as always:
#   PRAVEL_VERSION=0.1.2 PRAVEL_CONSOLE_URL=https://console.example.com bash scripts/package.sh
# set them for a fresh tree; a given tree keeps the values it was configured with.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

if [ $# -gt 1 ]; then
  echo "uso: $0 [cartella di build]" >&2
  exit 2
fi

if [ "$(uname -s)" = Darwin ]; then
  # Signing: PRAVEL_CODESIGN_IDENTITY="Developer ID Application: ..." signs the
  # bundle inside the image and the image; PRAVEL_NOTARY_PROFILE (a notarytool
  # keychain profile) then notarises the image and staples the ticket to it.
  dir=${1:-build-release}
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPRAVEL_TESTS=OFF \
    -DPRAVEL_CODESIGN_IDENTITY="${PRAVEL_CODESIGN_IDENTITY:-}" \
    ${PRAVEL_VERSION:+-DPRAVEL_VERSION="$PRAVEL_VERSION"} \
    ${PRAVEL_CONSOLE_URL:+-DPRAVEL_CONSOLE_URL="$PRAVEL_CONSOLE_URL"} >&2
  ninja -C "$dir" morvik-pravel >&2
  rm -rf "$dir/package"
  out=$(cd "$dir" && cpack -G DragNDrop -B "$PWD/package")
  echo "$out" >&2
  dmg=$(printf '%s\n' "$out" | sed -n 's/^CPack: - package: \(.*\.dmg\) generated\.$/\1/p' | tail -1)
  [ -n "$dmg" ] && [ -f "$dmg" ] || { echo "morvik-pravel: cpack made no disk image" >&2; exit 1; }
  if [ -n "${PRAVEL_CODESIGN_IDENTITY:-}" ]; then
    codesign --force --timestamp --sign "$PRAVEL_CODESIGN_IDENTITY" "$dmg" >&2
    if [ -n "${PRAVEL_NOTARY_PROFILE:-}" ]; then
      xcrun notarytool submit "$dmg" --keychain-profile "$PRAVEL_NOTARY_PROFILE" --wait >&2
      xcrun stapler staple "$dmg" >&2
      spctl --assess --type open --context context:primary-signature -v "$dmg" >&2
    fi
  fi
  echo "$dmg"
  exit 0
fi

bash scripts/deps.sh >&2

if [ $# -eq 1 ]; then
  dir=$1
  [ -f "$dir/CMakeCache.txt" ] || { echo "morvik-pravel: $dir is not a configured build tree" >&2; exit 2; }
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$dir/CMakeCache.txt")
  case "$type" in
    Release | RelWithDebInfo | MinSizeRel) ;;
    *) echo "morvik-pravel: $dir is a '$type' build, not an optimised one" >&2; exit 2 ;;
  esac
else
  dir=build-release
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPRAVEL_TESTS=OFF \
    ${PRAVEL_VERSION:+-DPRAVEL_VERSION="$PRAVEL_VERSION"} \
    ${PRAVEL_CONSOLE_URL:+-DPRAVEL_CONSOLE_URL="$PRAVEL_CONSOLE_URL"} >&2
fi
ninja -C "$dir" morvik-pravel pravel-net pravel-ui >&2

rm -rf "$dir/package"
out=$(cd "$dir" && cpack -G DEB -B "$PWD/package")
echo "$out" >&2
deb=$(printf '%s\n' "$out" | sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' | tail -1)
[ -n "$deb" ] && [ -f "$deb" ] || { echo "morvik-pravel: cpack made no Debian package" >&2; exit 1; }

# The ecosystem's own checkers, on the package as built: any remark fails.
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"
remarks=0
check() {  # name, command...: fails when the command fails or says anything
  local name=$1 said; shift
  if ! said=$("$@" 2>&1) || [ -n "$said" ]; then
    printf 'morvik-pravel: %s:\n%s\n' "$name" "$said" >&2
    remarks=1
  fi
}
# Run as root (as the test command is), lintian says first that it would
# rather not be; that line is about how it runs, not about the package.
lint() { lintian --fail-on error,warning "$1" 2>&1 | grep -vx 'running with root privileges is not recommended!'; return "${PIPESTATUS[0]}"; }
check lintian lint "$deb"
check desktop-file-validate desktop-file-validate "$tree/usr/share/applications/cloud.morvik.pravel.desktop"
# appstreamcli prints a success line; only its remarks (E:, W:, I:) count.
# cid-maybe-not-rdns is wrong here: "cloud" is a top-level domain, one the
# validator does not know, and cloud.morvik.pravel is the program's identifier
# on both platforms.
if ! said=$(appstreamcli validate --no-net --no-color --override=cid-maybe-not-rdns=pedantic "$tree/usr/share/metainfo/cloud.morvik.pravel.metainfo.xml" 2>&1) ||
  printf '%s\n' "$said" | grep -q '^[EWI]:'; then
  printf 'morvik-pravel: appstreamcli:\n%s\n' "$said" >&2
  remarks=1
fi
if [ "$remarks" -ne 0 ]; then
  echo "morvik-pravel: the package has remarks from its checkers: $deb" >&2
  exit 1
fi
echo "$deb"
