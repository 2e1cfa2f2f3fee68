#!/usr/bin/env bash
# The program's main job on a machine without the help desk's Console or the
# internet: builds, starts a DEMONSTRATION Console on 127.0.0.1 that serves a
# stand-in for RustDesk, and runs the real program (its twin configuration)
# against it, in the window when a display is available, else in the terminal.
#
#   bash scripts/demo.sh            the console plays the technician by itself
#   bash scripts/demo.sh --manual   you play the technician at http://127.0.0.1:<port>/
#   bash scripts/demo.sh --cli      text mode even when a display is available
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
manual=0 cli=0
for a in "$@"; do
  case "$a" in
    --manual) manual=1 ;;
    --cli) cli=1 ;;
    *) echo "uso: $0 [--manual] [--cli]" >&2; exit 2 ;;
  esac
done

bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build morvik-pravel pravel-twin standin_rustdesk $(ninja -C build -t targets all | grep -o '^pravel-ui' | head -1)

demo=$top/build/demo
rm -rf "$demo"
mkdir -p "$demo/image/RustDesk.app/Contents/MacOS" "$demo/home"
# The "disk image": the stand-in hdiutil attaches a tar archive by unpacking it.
cp build/standins/rustdesk "$demo/image/RustDesk.app/Contents/MacOS/RustDesk"
printf 'CONFIRM_MS=1500\nID=987654321\n' > "$demo/image/RustDesk.app/Contents/MacOS/standin.conf"
tar -C "$demo/image" -cf "$demo/rustdesk-standin.dmg" RustDesk.app
sha=$(sha256sum "$demo/rustdesk-standin.dmg" | cut -d' ' -f1)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

console_args=(--port "$port" --artifact "$demo/rustdesk-standin.dmg")
[ "$manual" -eq 1 ] || console_args+=(--auto 3)
python3 tools/demo_console.py "${console_args[@]}" &
console=$!
trap 'kill $console 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1',$port),0.2)" 2>/dev/null && break
  sleep 0.1
done

cat <<MSG

  ======================================================================
  DIMOSTRAZIONE: Console dimostrativa su http://127.0.0.1:$port/
  e un sostituto di RustDesk (non il vero RustDesk). Nessun dato lascia
  questo computer.
  $( [ "$manual" -eq 1 ] && echo "Fai il tecnico: apri http://127.0.0.1:$port/ e premi i pulsanti." || echo "Il tecnico dimostrativo prende la richiesta da solo dopo 3 secondi." )
  ======================================================================

MSG

export HOME=$demo/home
export PRAVEL_TWIN_CONSOLE=http://127.0.0.1:$port
export PRAVEL_TWIN_PLATFORM=darwin/amd64
export PRAVEL_TWIN_ARTIFACT="http://127.0.0.1:$port/artifact $sha"
export PRAVEL_TWIN_TOOLS=$top/tests/standins/tools
mode=()
if [ "$cli" -eq 1 ] || [ -z "${DISPLAY:-}" ] || ! build/pravel-twin -probe 2>/dev/null; then mode=(-cli); fi
set +e
if [ ${#mode[@]} -gt 0 ] && [ ! -t 0 ]; then
  # No terminal to type into: fill the form as a user would.
  printf 'Mario Rossi\nOfficina Rossi\n+39 02 1234567\nLa stampante non stampa\n' | build/pravel-twin "${mode[@]}"
else
  build/pravel-twin "${mode[@]}"
fi
status=$?
set -e
sleep 1  # the reaper finishes once the instance has gone
state=$(find "$HOME" -path '*cloud.morvik.pravel/*' ! -name lock | head -n 5)
echo
echo "programma terminato con stato $status"
if [ -z "$state" ]; then
  echo "dir di stato pulita: nessun file temporaneo rimasto"
else
  echo "ATTENZIONE: rimasti nella dir di stato:"; echo "$state"
fi
