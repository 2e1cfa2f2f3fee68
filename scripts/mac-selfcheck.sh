#!/usr/bin/env bash
# The first check on a real Mac (Xcode command-line tools and Homebrew):
# installs the build dependencies, builds the bundle, runs the tests that build
# on a Mac, then a live run against the demonstration Console with the real
# pinned RustDesk (downloaded and SHA-256 checked, unpacked with hdiutil and
# ditto), and prints a one-screen report to send back to the help desk. The
# bundle step checks with otool and vtool what only a Mac can show: that the
# bundle carries its own libraries and asks for no macOS above the floor.
#
#   bash scripts/mac-selfcheck.sh [--relay HOST[:PORT] --key KEY] [--guided] [--report FILE]
#
# With the help desk's relay and key the live run goes on to the key
# confirmation and RustDesk's ID; without them that step is skipped, since only
# a real rendezvous server confirms a key. The window tests (X11) and the
# end-to-end tests (/proc) do not build on a Mac and are left out.
#
# The full sync's cost is measured on every run (durability). With --guided a
# person at the Mac is asked to look at what only the window shows: the menus
# and typing without a click (menus), a Quit request as a logout sends it going
# through (logout), the screen-recording status turning green without a reopen,
# or else through the window's reopen, and macOS's own "Quit & Reopen" opening
# the new instance (permissions), a root made here trusted from the login keychain
# (keychain-root: the security command is printed), and the company network (company-network: the
# desktop's proxy set by hand and by a PAC file, a proxy password kept in the
# keychain, a TLS-inspecting proxy whose root is in the keychain), and the
# local network (local-network: with a technician on the same network, the
# macOS 15 prompt with the bundle's text, refused, and the session going on
# through the relay). Without --guided those steps are reported as "compiled,
# not run". The teardown step also looks for RustDesk's application state
# (com.carriez.RustDesk*) in the program's home and in the real one.
#
# The tls step needs no person: through the bundle's own network module
# (tools/net_probe.cpp), libcurl must take SecureTransport, the TLS library
# that trusts the keychains, and fetch an https page with it.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

RELAY="" KEY="" REPORT="" GUIDED=""
STEPS=()  # "name|PASS" / "name|FAIL|reason" / "name|SKIP|reason"
LOGDIR=${TMPDIR:-/tmp}/pravel-selfcheck.$$

usage() { echo "usage: $0 [--relay HOST[:PORT] --key KEY] [--guided] [--report FILE]" >&2; exit 2; }

parse_args() {
  while [ $# -gt 0 ]; do
    case "$1" in
      --relay | --key | --report)
        [ $# -ge 2 ] && [ -n "$2" ] && [ "${2#--}" = "$2" ] || { echo "$1 needs a value" >&2; usage; }
        case "$1" in --relay) RELAY=$2 ;; --key) KEY=$2 ;; --report) REPORT=$2 ;; esac
        shift 2 ;;
      --guided) GUIDED=1; shift ;;
      -h | --help) usage ;;
      *) echo "unknown argument: $1" >&2; usage ;;
    esac
  done
  if { [ -n "$RELAY" ] && [ -z "$KEY" ]; } || { [ -z "$RELAY" ] && [ -n "$KEY" ]; }; then
    echo "--relay and --key go together" >&2; usage
  fi
}

# step NAME COMMAND...: runs the command with its output in the log; a failure
# records the log's last line as the reason.
step() {
  local name=$1; shift
  local log=$LOGDIR/$name.log
  if "$@" > "$log" 2>&1; then
    # A passing step may leave a note for the report in $LOGDIR/<name>.note.
    STEPS+=("$name|PASS|$(cat "$LOGDIR/$name.note" 2>/dev/null)")
    return 0
  fi
  local why; why=$(grep -v '^[[:space:]]*$' "$log" | tail -n 1 | cut -c1-120)
  STEPS+=("$name|FAIL|${why:-no output} (log: $log)")
  return 1
}
skip() { STEPS+=("$1|SKIP|$2"); }
failed() { local s; for s in "${STEPS[@]}"; do [[ $s == *"|FAIL|"* ]] && return 0; done; return 1; }

report() {
  local s name state why
  echo "Morvik Pravel: Mac self-check"
  echo "date:    $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "system:  $( (sw_vers -productVersion 2>/dev/null || uname -sr) | head -n 1) $(uname -m)"
  # The libcurl the bundle's module runs with and the TLS library it took (the
  # tls step asks the module), against the floor's table in docs/macos.md.
  if [ -s "$LOGDIR/libcurl.txt" ]; then echo "libcurl: $(cat "$LOGDIR/libcurl.txt")"
  elif [ "$(uname -s)" = Darwin ]; then
    echo "libcurl: $(/usr/bin/curl --version 2>/dev/null | head -n 1 | awk '{print $2}') (/usr/bin/curl; the module was not asked)"
  fi
  echo "source:  $(git -C "$top" describe --always --dirty 2>/dev/null || echo unknown)"
  echo
  for s in "${STEPS[@]}"; do
    IFS='|' read -r name state why <<< "$s"
    printf '  %-5s %-12s %s\n' "$state" "$name" "$why"
  done
  echo
  if failed; then echo "RESULT: FAILED"; return 1; fi
  echo "RESULT: PASSED"
}

on_mac() { [ "$(uname -s)" = Darwin ] || { echo "not macOS ($(uname -s)): this check needs a Mac"; return 1; }; }

deps() {
  xcode-select -p && command -v brew &&
    brew install cmake ninja pkg-config re2 abseil nlohmann-json googletest cpp-httplib openssl@3 librsvg
}

APP="$top/build-mac/Morvik Pravel.app"

# The product alone: RE2 and abseil built static for the floor and both
# architectures (scripts/mac-deps.sh), then the universal bundle with the
# executable, both modules and the icon.
build() {
  bash "$top/scripts/mac-deps.sh" "$top/build-mac-deps" &&
    cmake -S "$top" -B "$top/build-mac" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRAVEL_TESTS=OFF \
      -DPRAVEL_MAC_DEPS="$top/build-mac-deps" &&
    ninja -C "$top/build-mac" &&
    test -x "$APP/Contents/MacOS/Morvik Pravel" &&
    test -f "$APP/Contents/MacOS/morvik-pravel-net.so" &&
    test -f "$APP/Contents/Resources/MorvikPravel.icns"
}

# True when version $1 (X.Y[.Z]) is above version $2.
version_above() {
  awk -v a="$1" -v b="$2" 'BEGIN {
    n = split(a, x, "."); m = split(b, y, ".")
    for (i = 1; i <= 3; i++) { p = (i <= n) ? x[i] + 0 : 0; q = (i <= m) ? y[i] + 0 : 0
      if (p != q) exit !(p > q) }
    exit 1 }'
}

# True when a library a bundled file depends on (as otool -L names it) lies
# outside the system and the bundle. @rpath is inside only when every run
# path of the file is (checked apart, from LC_RPATH).
dep_outside() {
  case "$1" in
    /usr/lib/* | /System/* | @executable_path/* | @loader_path/* | @rpath/*) return 1 ;;
    *) return 0 ;;
  esac
}

# The minimum macOS of one slice ($2) of a Mach-O file ($1): LC_BUILD_VERSION's
# minos, or LC_VERSION_MIN_MACOSX's version on older files.
min_os() {
  otool -arch "$2" -l "$1" | awk '
    /cmd LC_BUILD_VERSION/ { want = "minos" } /cmd LC_VERSION_MIN_MACOSX/ { want = "version" }
    want != "" && $1 == want { print $2; want = "" }'
}

# The bundle carries its own libraries and runs on the floor: every Mach-O
# file in it holds both architectures, depends only on the system and the
# bundle (its run paths inside the bundle too), and each slice asks for
# exactly its own floor (cmake/floor.cmake: 11.0 for x86_64, 12.3 for arm64),
# as Info.plist's LSMinimumSystemVersionByArchitecture does. vtool
# -show-build shows the same as min_os.
bundle_check() {
  local floor floor_x86_64 floor_arm64 f dep rp min arch bad=0
  read -r floor floor_x86_64 floor_arm64 <<< "$(cmake -P "$top/cmake/floor.cmake")" || return 1
  [ -n "$floor_arm64" ] || return 1
  local plist="$APP/Contents/Info.plist" key
  for arch in x86_64 arm64; do
    key=$(/usr/libexec/PlistBuddy -c "Print :LSMinimumSystemVersionByArchitecture:$arch" "$plist" 2>/dev/null)
    local want_var=floor_$arch
    [ "$key" = "${!want_var}" ] || { echo "Info.plist: LSMinimumSystemVersionByArchitecture $arch is '$key', not ${!want_var}"; bad=1; }
  done
  while IFS= read -r -d '' f; do
    file -b "$f" | grep -q 'Mach-O' || continue
    local rel=${f#"$APP"/}
    for arch in arm64 x86_64; do
      lipo "$f" -verify_arch "$arch" 2>/dev/null || { echo "$rel: no $arch slice"; bad=1; }
    done
    while IFS= read -r dep; do
      if dep_outside "$dep"; then echo "$rel: depends on $dep, outside the system and the bundle"; bad=1; fi
    done < <(otool -L "$f" | awk '/^\t/ { print $1 }')
    while IFS= read -r rp; do
      case "$rp" in @executable_path/* | @loader_path/*) ;; *) echo "$rel: run path $rp outside the bundle"; bad=1 ;; esac
    done < <(otool -l "$f" | awk '/cmd LC_RPATH/ { getline; getline; print $2 }')
    for arch in x86_64 arm64; do
      local want_var=floor_$arch
      min=$(min_os "$f" "$arch" | head -n 1)
      if [ -z "$min" ] || version_above "$min" "${!want_var}" || version_above "${!want_var}" "$min"; then
        echo "$rel: $arch slice asks for macOS ${min:-?}, not its floor ${!want_var}"; bad=1
      fi
    done
  done < <(find "$APP/Contents" -type f -print0)
  [ "$bad" -eq 0 ] && echo "every file: both architectures, system and bundle libraries only, macOS $floor_x86_64 (x86_64) and $floor_arm64 (arm64)" >> "$LOGDIR/bundle.note"
  [ "$bad" -eq 0 ]
}

# The test groups in a tree of their own. Much of the test code still reads
# /proc and uses Linux-only calls, so a group may not build here: the groups
# that build must pass, and those that do not are named in the report.
unit_tests() {
  local b=$top/build-mac-tests g built=() missing=()
  # The tests use Homebrew's libraries, built for this Mac alone.
  cmake -S "$top" -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_OSX_ARCHITECTURES="$(uname -m)" \
    -DOPENSSL_ROOT_DIR="$(brew --prefix openssl@3)" || return 1
  ninja -C "$b" -k 0 || true
  for g in base console session engine runstate app; do
    if [ -x "$b/tests/test_$g" ]; then built+=("$g"); else missing+=("$g"); fi
  done
  [ ${#missing[@]} -eq 0 ] || echo "did not build on macOS: ${missing[*]}" > "$LOGDIR/tests.note"
  [ ${#built[@]} -gt 0 ] || { echo "no test group builds on macOS yet: ${missing[*]}"; return 1; }
  ctest --test-dir "$b" --output-on-failure -L "^($(IFS='|'; echo "${built[*]}"))\$"
}

# The live run: the twin with the real tools and the real pinned artifact, a
# private HOME, the demonstration Console playing the technician.
# (The twin is the real start-up with the Console's address from the
# environment; it is built with the tests.)
CONSOLE_PID="" TWIN_PID="" LIVE_HOME=""
TWIN=$top/build-mac-tests/pravel-twin
live_start() {
  [ -x "$TWIN" ] || return 1
  LIVE_HOME=$LOGDIR/home
  mkdir -p "$LIVE_HOME"
  rustdesk_app_state "$REAL_HOME" > "$LOGDIR/real-home-before.txt"
  local port; port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  local args=(--port "$port" --artifact /dev/null --auto 2 --take-only)
  [ -n "$RELAY" ] && args+=(--relay "$RELAY" --key "$KEY")
  python3 "$top/tools/demo_console.py" "${args[@]}" > "$LOGDIR/console.log" 2>&1 &
  CONSOLE_PID=$!
  sleep 1
  printf 'Self check\nMorvik\n+39 000\nMac self-check\n' |
    HOME=$LIVE_HOME PRAVEL_TWIN_CONSOLE=http://127.0.0.1:$port "$TWIN" -cli > "$LOGDIR/twin.out" 2>&1 &
  TWIN_PID=$!
}

state_dir() { echo "$LIVE_HOME/Library/Caches/cloud.morvik.pravel"; }

# What macOS keeps for RustDesk as an application (its preferences file,
# which cfprefsd writes in the user's home whatever the process's HOME, and
# its saved windows), in the home `$1`: one name a line.
REAL_HOME=$(eval echo "~$(id -un)")
rustdesk_app_state() {
  find "$1/Library/Preferences" "$1/Library/Saved Application State" -maxdepth 1 -iname 'com.carriez.RustDesk*' \
    ! -path "$1/Library/Preferences/com.carriez.RustDesk" 2>/dev/null | sort
}

# Downloaded, checked, unpacked and started: RustDesk has rewritten the
# options file the program wrote (its content changed) and the relay is still
# in it.
rustdesk_rewrote() {
  local f="" first="" i
  for i in $(seq 300); do
    kill -0 "$TWIN_PID" 2>/dev/null || { tail -n 3 "$LOGDIR/twin.out"; echo "the program ended early"; return 1; }
    f=$(find "$(state_dir)" -name RustDesk2.toml -path '*/run-*' 2>/dev/null | head -n 1)
    if [ -n "$f" ]; then
      local sum; sum=$(shasum -a 256 "$f" | cut -d' ' -f1)
      [ -z "$first" ] && first=$sum
      if [ "$sum" != "$first" ]; then
        grep -q "${RELAY:-127.0.0.1:21116}" "$f" && return 0
        echo "RustDesk rewrote $f without the relay"; return 1
      fi
    fi
    sleep 1
  done
  echo "RustDesk did not rewrite its options file within 300 s"; return 1
}

key_and_id() {
  local i
  for i in $(seq 120); do
    grep -qE '[0-9]{9}' "$LOGDIR/twin.out" && { echo "ID reported"; return 0; }
    kill -0 "$TWIN_PID" 2>/dev/null || { tail -n 3 "$LOGDIR/twin.out"; echo "the program ended before an ID"; return 1; }
    sleep 1
  done
  echo "no ID within 120 s"; return 1
}

# The user ends the run (as Ctrl-C does); then nothing may be left: no state
# but the lock, no RustDesk process under the run directory.
teardown_clean() {
  kill -INT "$TWIN_PID" 2>/dev/null
  wait "$TWIN_PID" 2>/dev/null
  sleep 2  # the reaper finishes once the instance has gone
  local left; left=$(find "$(state_dir)" -mindepth 1 ! -name lock 2>/dev/null | head -n 3)
  [ -z "$left" ] || { echo "left behind: $left"; return 1; }
  if ps -axo command= | grep -F "$(state_dir)/run-" | grep -v grep; then echo "a RustDesk process is still running"; return 1; fi
  [ ! -e "$LIVE_HOME/Library/Preferences/com.carriez.RustDesk" ] || { echo "RustDesk settings left in the user's place"; return 1; }
  left=$(rustdesk_app_state "$LIVE_HOME")
  [ -z "$left" ] || { echo "RustDesk's application state left in the program's home: $left"; return 1; }
  # The run's HOME was $LIVE_HOME: anything new in the real home was written
  # there whatever HOME said (cfprefsd), which the guards cover only when the
  # program's HOME is the real home, as it is when started from the Finder.
  left=$(rustdesk_app_state "$REAL_HOME" | comm -13 "$LOGDIR/real-home-before.txt" -)
  if [ -n "$left" ]; then
    echo "written in the real home whatever HOME said: $left" | tee "$LOGDIR/teardown.note"
    echo "RustDesk's application state left in the real home ($REAL_HOME): $left"; return 1
  fi
  echo "nothing of RustDesk's in $LIVE_HOME or $REAL_HOME" > "$LOGDIR/teardown.note"
}

# What flushing costs here: the durability bench, whose third mode is the full
# sync (F_FULLFSYNC) the program uses on macOS, on the home volume.
durability() {
  local bench=$LOGDIR/durability_bench
  cc -O2 -Wall -Wextra -Werror -o "$bench" "$top/bench/durability_bench.c" || return 1
  "$bench" "$LOGDIR" 30 | tee "$LOGDIR/durability.out" || return 1
  grep -q '^F_FULLFSYNC' "$LOGDIR/durability.out" || { echo "no full-sync figure"; return 1; }
  # "mode median p90" per line, in milliseconds.
  tail -n +2 "$LOGDIR/durability.out" | tr -s ' ' | paste -sd ';' - > "$LOGDIR/durability.note"
}

# The guided steps run the bundle itself, in window mode, and ask the person
# at the Mac; each answer is one line, "s" (sì) or anything else.
APP_EXE="$APP/Contents/MacOS/Morvik Pravel"
ask() {  # question: 0 when the answer is yes
  local answer
  printf '\n>>> %s [s/n] ' "$1" > /dev/tty
  read -r answer < /dev/tty || return 1
  [ "$answer" = s ] || [ "$answer" = S ]
}
app_pid() { pgrep -f "^$APP_EXE" | head -n 1; }
open_app() {
  [ -z "$(app_pid)" ] || { echo "Morvik Pravel is already running: quit it first"; return 1; }
  open "$APP" || return 1
  local i
  for i in $(seq 30); do [ -n "$(app_pid)" ] && return 0; sleep 1; done
  echo "the window did not start"; return 1
}
quit_app() {
  local pid; pid=$(app_pid)
  [ -z "$pid" ] || kill "$pid" 2>/dev/null
  for _ in $(seq 25); do [ -z "$(app_pid)" ] && return 0; sleep 1; done
}

# The menu bar as System Events reads it (the terminal needs Accessibility for
# that), then typing and the Edit menu's keys as the person sees them.
guided_menus() {
  open_app || return 1
  local pid; pid=$(app_pid)
  local bar edit
  bar=$(osascript -e "tell application \"System Events\" to get name of every menu of menu bar 1 of (first process whose unix id is $pid)") ||
    { quit_app; echo "System Events could not read the menus (give the terminal Accessibility)"; return 1; }
  edit=$(osascript -e "tell application \"System Events\" to get name of every menu item of menu \"Modifica\" of menu bar 1 of (first process whose unix id is $pid)")
  echo "menus: $bar"; echo "Modifica: $edit"
  local want
  for want in Modifica Finestra; do grep -q "$want" <<< "$bar" || { quit_app; echo "no $want menu"; return 1; }; done
  for want in Annulla Taglia Copia Incolla "Seleziona tutto"; do
    grep -q "$want" <<< "$edit" || { quit_app; echo "no $want in Modifica"; return 1; }
  done
  local ok=0
  ask "Nella finestra, senza cliccare, scrivi un nome: compare nel primo campo?" || ok=1
  [ $ok -eq 0 ] && { ask "Con ⌘A, ⌘C, poi ⌘V in un altro campo: il testo è copiato?" || ok=1; }
  [ $ok -eq 0 ] && { ask "⌘M riduce la finestra nel Dock, ⌘H la nasconde, e ⌘W la chiude?" || ok=1; }
  quit_app
  [ $ok -eq 0 ] || { echo "the person saw otherwise"; return 1; }
}

# A logout sends every application the Quit Apple event; the program must
# answer it by going (not by cancelling, which would stop the logout), within
# the 20 s the session's ending may take.
guided_logout() {
  open_app || return 1
  local pid; pid=$(app_pid)
  osascript -e 'tell application id "cloud.morvik.pravel" to quit' || { quit_app; echo "the Quit event was not delivered"; return 1; }
  local i
  for i in $(seq 25); do
    kill -0 "$pid" 2>/dev/null || { echo "ended ${i} s after the Quit event" > "$LOGDIR/logout.note"; return 0; }
    sleep 1
  done
  quit_app
  echo "still running 25 s after the Quit event: a logout would have been cancelled"; return 1
}

# The screen-recording status, from the child the window asks at each poll;
# then the person turns the permission on while the window stays open. Whether
# that child sees the new permission is what the first Mac tells (the note);
# where it does not, the window's "Riapri Morvik Pravel" must bring a new
# instance with the status green. Last, macOS's own "Quit & Reopen" must end
# the program and start the new one, which waits for the lock instead of
# saying "già aperto". Each way starts from the permission turned off. Run
# from here, -screenperm answers for Terminal (its responsible application),
# not for the program: only its time counts.
reset_screen() {
  echo "tccutil reset ScreenCapture cloud.morvik.pravel" | tee /dev/tty
  tccutil reset ScreenCapture cloud.morvik.pravel
}
reopened() {  # old pid: gone, and a new instance runs in its place
  local i new
  for i in $(seq 30); do
    new=$(app_pid)
    if ! kill -0 "$1" 2>/dev/null && [ -n "$new" ] && [ "$new" != "$1" ]; then
      echo "reopened: $1 -> $new"; return 0
    fi
    sleep 1
  done
  echo "no new instance in place of $1"; return 1
}
guided_permissions() {
  TIMEFORMAT=%R
  local took
  took=$( { time "$APP_EXE" -screenperm > "$LOGDIR/screenperm.out"; } 2>&1 ) || return 1
  echo "-screenperm: ${took} s (its answer, $(cat "$LOGDIR/screenperm.out"), is Terminal's)" | tee "$LOGDIR/permissions.note"
  reset_screen || return 1
  open_app || return 1
  local ok=0 child=yes old
  ask "Compila il modulo e invialo. Nella schermata dei permessi, apri Registrazione schermo e attiva Morvik Pravel (scegli «Più tardi» se macOS propone di riaprire): lo stato diventa verde entro pochi secondi, senza riaprire?" || child=no
  printf '; a fresh child sees the new permission: %s' "$child" >> "$LOGDIR/permissions.note"
  if [ "$child" = no ]; then
    old=$(app_pid)
    ask "Sotto compare «Riapri Morvik Pravel»? Premilo: la finestra si chiude e si riapre da sola, senza «già aperto»?" || ok=1
    [ $ok -eq 0 ] && { reopened "$old" || ok=1; }
    [ $ok -eq 0 ] && { ask "Invia di nuovo il modulo: Registrazione schermo è verde?" || ok=1; }
  fi
  [ $ok -eq 0 ] && { ask "Apri Accessibilità: compare prima solo l'avviso di macOS, e Impostazioni di Sistema si apre solo dal suo pulsante o al secondo clic?" || ok=1; }
  quit_app
  if [ $ok -eq 0 ] && reset_screen && open_app; then
    old=$(app_pid)
    ask "Invia il modulo, apri Registrazione schermo, attiva Morvik Pravel e questa volta scegli nell'avviso di macOS di uscire e riaprire (Quit & Reopen): il programma si chiude e si riapre da solo, senza «già aperto»?" || ok=1
    [ $ok -eq 0 ] && { reopened "$old" || ok=1; }
    [ $ok -eq 0 ] && { ask "Invia di nuovo il modulo: Registrazione schermo è verde?" || ok=1; }
    quit_app
  else
    ok=1
  fi
  [ $ok -eq 0 ] || { echo "the person saw otherwise"; return 1; }
}

# The probe of the bundle's network module (tools/net_probe.cpp), run
# without any proxy variable (ALL_PROXY serves https too), so that the
# desktop's settings decide.
PROBE=$LOGDIR/net_probe
build_probe() {
  [ -x "$PROBE" ] || c++ -std=c++20 -Wall -Wextra -I "$top/src" "$top/tools/net_probe.cpp" -o "$PROBE"
}
desktop_probe() {
  ( unset HTTPS_PROXY https_proxy HTTP_PROXY http_proxy ALL_PROXY all_proxy NO_PROXY no_proxy
    "$PROBE" "$APP/Contents/MacOS/morvik-pravel-net.so" "$@" )
}
PROBE_URL=https://www.apple.com/

# SecureTransport chosen before any libcurl call: the module says on standard
# error when libcurl refused it (and LibreSSL, with /etc/ssl/cert.pem alone,
# stayed); then an https page through the module.
tls() {
  build_probe || return 1
  desktop_probe libcurl > "$LOGDIR/libcurl.txt" 2>> "$LOGDIR/tls.err"
  local out rc
  out=$(desktop_probe fetch "$PROBE_URL" 2> "$LOGDIR/tls.err"); rc=$?
  echo "$out"; cat "$LOGDIR/tls.err"
  if grep -q SecureTransport "$LOGDIR/tls.err"; then echo "libcurl did not take SecureTransport"; return 1; fi
  [ "$rc" -eq 0 ] || { echo "no answer from $PROBE_URL through the module"; return 1; }
  grep -q 'TLS SecureTransport' "$LOGDIR/libcurl.txt" || { echo "TLS library in use: $(cat "$LOGDIR/libcurl.txt")"; return 1; }
  echo "SecureTransport; $out" > "$LOGDIR/tls.note"
}

# A company root in the keychain, made here: a root and a certificate for
# 127.0.0.1 it signs, the root added to the login keychain trusted for TLS (the
# person sees the command and types the password macOS asks for), a page
# served with the certificate on 127.0.0.1 (openssl s_server), fetched through
# the bundle's module; the root is removed again whatever the outcome. On a
# libcurl below 8.6.0 this passes only because no CA file is left on a handle.
KEYCHAIN=$HOME/Library/Keychains/login.keychain-db
guided_keychain-root() {
  build_probe || return 1
  local d=$LOGDIR/keychain-root openssl port pid out rc sha
  openssl="$(brew --prefix openssl@3)/bin/openssl"
  mkdir -p "$d"
  printf '[leaf]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n' > "$d/ext.cnf"
  "$openssl" req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Morvik Pravel self-check root $$" \
    -keyout "$d/root.key" -out "$d/root.pem" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2> "$d/openssl.log" || { echo "openssl could not make the root"; return 1; }
  "$openssl" req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$d/leaf.key" -out "$d/leaf.csr" 2>> "$d/openssl.log" &&
    "$openssl" x509 -req -in "$d/leaf.csr" -CA "$d/root.pem" -CAkey "$d/root.key" -CAcreateserial -days 2 \
      -extfile "$d/ext.cnf" -extensions leaf -out "$d/leaf.pem" 2>> "$d/openssl.log" || { echo "openssl could not sign the certificate"; return 1; }
  sha=$("$openssl" x509 -in "$d/root.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
  local add=(security add-trusted-cert -r trustRoot -p ssl -k "$KEYCHAIN" "$d/root.pem")
  printf '\n%s\n' "${add[*]}" > /dev/tty
  ask "Il comando qui sopra aggiunge al portachiavi di login una radice di prova, attendibile per TLS (macOS chiede la password). Eseguirlo?" ||
    { echo "not tried: the person did not add the root"; return 1; }
  "${add[@]}" || { echo "security add-trusted-cert failed"; return 1; }
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  "$openssl" s_server -accept "127.0.0.1:$port" -cert "$d/leaf.pem" -key "$d/leaf.key" -www -quiet > "$d/server.log" 2>&1 &
  pid=$!
  sleep 1
  out=$(desktop_probe fetch "https://127.0.0.1:$port/" 2>&1); rc=$?
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  security remove-trusted-cert "$d/root.pem" > /dev/null 2>&1
  security delete-certificate -Z "$sha" "$KEYCHAIN" > /dev/null 2>&1 || echo "the root is still in the keychain: remove it in Accesso Portachiavi (SHA-1 $sha)"
  echo "$out"
  [ "$rc" -eq 0 ] && grep -q 'status 200' <<< "$out" || { echo "the module refused the keychain's root: $out"; return 1; }
  echo "root trusted from the keychain; $(cat "$LOGDIR/libcurl.txt" 2>/dev/null)" > "$LOGDIR/keychain-root.note"
}

# The desktop's proxy, as the person at the Mac sets it (System Settings ›
# Network › Details › Proxies, or the company's profile). Each case is tried
# only where the person has it; those not tried are named in the note.
company_case() {  # name, what to set up; then the checks: the list, the fetch
  local name=$1 setup=$2 want=$3
  if ! ask "$setup Fatto (n se questa rete non lo prevede)?"; then printf '%s: not tried; ' "$name" >> "$LOGDIR/company-network.note"; return 0; fi
  local list fetch
  list=$(desktop_probe proxies "$PROBE_URL")
  fetch=$(desktop_probe fetch "$PROBE_URL")
  printf '%s proxies:\n%s\n%s fetch: %s\n' "$name" "$list" "$name" "$fetch" | tee /dev/tty
  case "$want" in
    listed) ask "I proxy qui sopra sono quelli impostati (per un file PAC: quelli che il file dà)?" || { echo "$name: the list is not the desktop's"; return 1; } ;;
    credentials) grep -q '\*\*\*@' <<< "$list" || { echo "$name: no credentials from the keychain item"; return 1; } ;;
  esac
  grep -q 'status [0-9]' <<< "$fetch" || { echo "$name: $fetch"; return 1; }
  printf '%s: passed; ' "$name" >> "$LOGDIR/company-network.note"
}
guided_company-network() {
  build_probe || return 1
  : > "$LOGDIR/company-network.note"
  company_case manual "In Impostazioni di Sistema › Rete › Dettagli › Proxy, attiva «Proxy web sicuro (HTTPS)» con il proxy dell'azienda." listed &&
    company_case pac "Disattiva il proxy manuale e attiva «Configurazione automatica del proxy» con l'URL del file PAC dell'azienda." listed &&
    company_case keychain "Con un proxy che chiede una password: lascia vuoti nome e password nelle Impostazioni e salva la password nel portachiavi di login con: security add-internet-password -a ACCOUNT -s HOST_DEL_PROXY -P PORTA -r htsx -T '$PROBE' -T '$APP' -w (senza i due -T, macOS chiede a ogni programma il permesso di usare la voce: va risposto «Consenti sempre»)" credentials &&
    company_case company-root "Con un proxy che ispeziona TLS: installa la radice dell'azienda nel portachiavi (Sistema) e rendila attendibile." fetched
}

# macOS 15 asks the person whether the program may reach the local network
# (RustDesk's direct connection is charged to it) with the bundle's usage
# text; refused, the session still goes through the relay.
guided_local-network() {
  open_app || return 1
  local ok=0
  ask "Con un tecnico sulla stessa rete: chiedi assistenza; quando il tecnico si collega, macOS (15 o più recente) chiede l'accesso alla rete locale con il testo «Il tecnico può collegarsi direttamente a questo Mac…»? (n anche se la richiesta non compare)" || ok=1
  [ $ok -eq 0 ] && { ask "Scegli «Non consentire»: la sessione del tecnico continua (attraverso il relay)?" || ok=1; }
  quit_app
  [ $ok -eq 0 ] || { echo "the person saw otherwise"; return 1; }
  echo "local network refused: the relay carried the session" > "$LOGDIR/local-network.note"
}

cleanup() {
  [ -n "$TWIN_PID" ] && kill "$TWIN_PID" 2>/dev/null
  [ -n "$CONSOLE_PID" ] && kill "$CONSOLE_PID" 2>/dev/null
}

main() {
  parse_args "$@"
  mkdir -p "$LOGDIR"
  trap cleanup EXIT
  if step macos on_mac && step deps deps && step build build; then
    step bundle bundle_check
    step tls tls
    step tests unit_tests
    if ! live_start; then
      skip rustdesk "the twin ($TWIN) did not build"
      skip key-and-id "the twin did not build"
    elif step rustdesk rustdesk_rewrote; then
      if [ -n "$RELAY" ]; then step key-and-id key_and_id
      else skip key-and-id "no --relay/--key given: only a real rendezvous server confirms a key"; fi
    else
      skip key-and-id "RustDesk did not start"
    fi
    [ -z "$TWIN_PID" ] || step teardown teardown_clean
    step durability durability
    local g
    for g in menus logout permissions keychain-root company-network local-network; do
      if [ -n "$GUIDED" ]; then step "$g" "guided_$g"
      else skip "$g" "compiled, not run: needs --guided (a person at the Mac)"; fi
    done
  fi
  # Whatever did not run after an early failure is named, so the report is whole.
  local n
  for n in macos deps build bundle tls tests rustdesk key-and-id teardown durability menus logout permissions \
    keychain-root company-network local-network; do
    [[ " ${STEPS[*]%%|*} " == *" $n "* ]] || skip "$n" "not run: an earlier step failed"
  done
  local out=$LOGDIR/report.txt
  report | tee "$out"
  local rc=${PIPESTATUS[0]}
  [ -z "$REPORT" ] || cp "$out" "$REPORT"
  return "$rc"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then main "$@"; exit $?; fi
