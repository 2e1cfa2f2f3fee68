#!/usr/bin/env bash
# macOS only: builds abseil and RE2 as static libraries for the oldest macOS
# the program supports (cmake/floor.cmake) and both architectures (arm64 and
# x86_64), into PREFIX, for the bundle's executables to link
# (-DPRAVEL_MAC_DEPS=PREFIX). Homebrew's own builds will not do: abseil comes
# only as shared libraries, and both are built for the build machine's macOS
# and architecture. The sources are the archives Homebrew fetches for its
# formulas, so the two versions match each other as Homebrew pairs them.
#
#   bash scripts/mac-deps.sh PREFIX
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 PREFIX" >&2; exit 2; }
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
prefix=$(cd "$1" && pwd)
# Every file of the bundle is compiled for the lower of the two slices' floors.
floor=$(cmake -P "$top/cmake/floor.cmake" | awk '{print $1}')
archs="arm64;x86_64"
stamp=$prefix/.built-for
# Built already for this floor and these architectures: nothing to do.
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$floor $archs" ]; then exit 0; fi
command -v brew > /dev/null || { echo "mac-deps: Homebrew is missing" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build_one() {  # formula, extra CMake arguments...
  local formula=$1 archive; shift
  brew fetch --build-from-source "$formula" >/dev/null
  archive=$(brew --cache --build-from-source "$formula")
  mkdir -p "$work/$formula"
  tar -xf "$archive" -C "$work/$formula" --strip-components 1
  cmake -S "$work/$formula" -B "$work/$formula/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_OSX_DEPLOYMENT_TARGET="$floor" -DCMAKE_OSX_ARCHITECTURES="$archs" \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_CXX_STANDARD=20 \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" "$@"
  cmake --build "$work/$formula/build"
  cmake --install "$work/$formula/build"
}

# abseil before 20250127 cannot be built universal with clang 18 or newer:
# its CMake passes "-Xarch_x86_64" "-msse4.1" as separate items, CMake merges
# the repeated "-Xarch_x86_64", and clang then refuses the bare -msse4.1 for
# arm64 ("unsupported option '-msse4.1' for target 'arm64-apple-darwin'",
# abseil pull request 1707, fixed upstream by commit 26ee072e14de). Homebrew's
# formula has been newer for a long time; an older one is refused here rather
# than patched. abseil's own support policy covers macOS 11 (Google's
# foundational C++ support matrix: "macOS >= 11 (Big Sur)" from 2024-09-17),
# the Intel floor: docs/macos.md.
absl_min=20250127
absl_version=$(brew info --json=v2 abseil | python3 -c 'import json,sys; print(json.load(sys.stdin)["formulae"][0]["versions"]["stable"])')
if [ "${absl_version:0:8}" -lt "$absl_min" ] 2>/dev/null || ! [[ ${absl_version:0:8} =~ ^[0-9]{8}$ ]]; then
  echo "mac-deps: Homebrew's abseil is $absl_version; $absl_min or newer is needed for a universal build (brew update)" >&2
  exit 1
fi
echo "abseil $absl_version"

build_one abseil -DABSL_PROPAGATE_CXX_STD=ON -DABSL_BUILD_TESTING=OFF -DABSL_ENABLE_INSTALL=ON
build_one re2 -DRE2_BUILD_TESTING=OFF
echo "$floor $archs" > "$stamp"
