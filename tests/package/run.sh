#!/usr/bin/env bash
# The Debian package, installed for real: makes it from an optimised build
# tree (scripts/package.sh, with its checkers), installs it with apt-get, runs
# the program from /usr/bin, opens its window on a private X server with a
# temporary HOME and looks at it, ends it and waits for its reaper, purges the
# package and checks that none of its files remain.
#
#   bash tests/package/run.sh <build dir>
#
# Installing needs root. Not root: says so and exits 77 (skipped), never 0.
# A morvik-pravel package already installed is left alone: the test refuses
# to replace it and fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?uso: run.sh <cartella di build>}" && pwd)
out=$build/package-test
name=morvik-pravel
exe=/usr/bin/$name
real=/usr/lib/$name/$name

if [ "$(id -u)" -ne 0 ]; then
  echo "package test: SKIPPED: installing a package needs root (CI runs the test command as root)"
  exit 77
fi
# Its state in dpkg's database: empty or "not-installed" when it is absent.
state() { dpkg-query -W -f='${db:Status-Status}' "$name" 2>/dev/null || true; }
case "$(state)" in "" | not-installed) ;; *)
  echo "package test: FAILED: $name is already installed here; remove it first (apt-get purge $name)"
  exit 1 ;;
esac

failures=0
fail() { echo "package test: FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "package test: ok: $*"; }

rm -rf "$out"
mkdir -p "$out"
scratch=$(mktemp -d)
xvfb=""
app=""
installed=0
cleanup() {
  [ -z "$app" ] || kill -KILL "$app" 2>/dev/null || true
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  if [ "$installed" -eq 1 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "$name" >/dev/null 2>&1 || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# Made (and checked by lintian, desktop-file-validate, appstreamcli) here.
deb=$(bash "$top/scripts/package.sh" "$build" 2>"$out/package.log" | tail -1) ||
  { cat "$out/package.log"; echo "package test: FAILED: scripts/package.sh"; exit 1; }
ok "made and checked $deb"
version=$(sed -n 's/^PRAVEL_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")

DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" >"$out/install.log" 2>&1 ||
  { cat "$out/install.log"; echo "package test: FAILED: apt-get install $deb"; exit 1; }
installed=1
dpkg-query -L "$name" | sort >"$out/files"
ok "installed ($(wc -l <"$out/files") paths)"

# From /usr/bin, through the link.
[ "$(readlink -f "$exe")" = "$real" ] || fail "$exe does not lead to $real"
got=$("$exe" -version 2>"$out/version.err") || fail "-version exited $?"
[ "$got" = "$version" ] && [ ! -s "$out/version.err" ] || fail "-version printed '$got' (want '$version') and '$(cat "$out/version.err")'"
"$exe" -probe >"$out/probe.out" 2>&1 || fail "-probe exited $?"
[ ! -s "$out/probe.out" ] || fail "-probe printed: $(cat "$out/probe.out")"
[ "$(man -w "$name")" = "/usr/share/man/man1/$name.1.gz" ] || fail "man does not find the manual page"
MANWIDTH=100 man "$name" 2>/dev/null | grep -q -- '-cli' || fail "the manual page does not document -cli"
ok "-version, -probe and the manual page from $exe"

# The window, opened from /usr/bin on a private X server: the window module is
# found beside the real executable, not beside the link.
home=$scratch/home
runtime=$scratch/runtime
mkdir -m 0700 "$home" "$runtime"
Xvfb -displayfd 4 -screen 0 1280x1024x24 -nolisten tcp -noreset 4>"$scratch/display" >"$out/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
display=:$(head -1 "$scratch/display")
[ "$display" != ":" ] || { echo "package test: FAILED: Xvfb did not start"; exit 1; }
env -i HOME="$home" XDG_RUNTIME_DIR="$runtime" DISPLAY="$display" PATH=/usr/bin:/bin LANG=C.UTF-8 \
  "$exe" >"$out/window.log" 2>&1 &
app=$!
shown=0
last=""
for _ in $(seq 120); do
  sleep 0.5
  kill -0 "$app" 2>/dev/null || break
  import -display "$display" -window root "$out/window.png" 2>/dev/null || continue
  # An empty screen is one colour; the form has text, fields and a button.
  # Painted once two screenshots a moment apart are the same.
  colours=$(convert "$out/window.png" -format %k info: 2>/dev/null || echo 0)
  now=$(md5sum <"$out/window.png")
  if [ "$colours" -ge 16 ] && [ "$now" = "$last" ]; then
    shown=1
    break
  fi
  last=$now
done
if [ "$shown" -eq 1 ]; then
  ok "the window shows ($colours colours; $out/window.png)"
else
  fail "no window on the screen within 60 s: $(cat "$out/window.log")"
fi

# Its reaper: the installed executable run with --reap, in this test's HOME.
reaper=""
for p in /proc/[0-9]*; do
  # Processes come and go while the loop runs.
  { [ "$(tr '\0' ' ' <"$p/cmdline")" = "$real --reap " ] || continue
    tr '\0' '\n' <"$p/environ" | grep -qx "HOME=$home" && reaper=${p#/proc/}; } 2>/dev/null
done
[ -n "$reaper" ] || fail "no reaper runs for the window's instance"

kill -TERM "$app"
status=0
wait "$app" || status=$?
app=""
[ "$status" -eq 130 ] || fail "the program ended with $status after SIGTERM (want 130)"
if [ -n "$reaper" ]; then
  for _ in $(seq 300); do kill -0 "$reaper" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$reaper" 2>/dev/null; then
    fail "the reaper $reaper still runs 30 s after the program ended"
  else
    ok "ended with 130; its reaper ended"
  fi
fi
left=$(cd "$home/.cache/cloud.morvik.pravel" && find . -mindepth 1 ! -name lock | sort)
[ -z "$left" ] || fail "the state directory keeps: $left"
[ ! -s "$out/window.log" ] || fail "the window's run wrote: $(cat "$out/window.log")"

# Purged, nothing of the package stays: no file, and no directory that no
# other package owns.
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "$name" >"$out/purge.log" 2>&1 ||
  { cat "$out/purge.log"; fail "apt-get purge"; }
installed=0
case "$(state)" in "" | not-installed) ;; *) fail "dpkg still holds $name: $(state)" ;; esac
while read -r path; do
  [ "$path" != "/." ] || continue
  [ -e "$path" ] || [ -L "$path" ] || continue
  if [ -d "$path" ] && [ ! -L "$path" ] && dpkg-query -S "$path" >/dev/null 2>&1; then continue; fi
  fail "left after purge: $path"
done <"$out/files"

if [ "$failures" -ne 0 ]; then
  echo "package test: FAILED ($failures)"
  exit 1
fi
echo "package test: PASSED"
