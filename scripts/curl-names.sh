#!/usr/bin/env bash
# The libcurl names of the network module against the floor: lists every
# libcurl function and constant that the network code (src/net/) uses, with
# the version that introduced it, and fails when one is newer than the floor
# (kCurlMinimum in src/net/curl_floor.h). Versions come from Debian's
# libcurl4-doc: the symbols table libcurl-symbols(3) for constants, the
# AVAILABILITY section of each function's own page for functions.
#
#   bash scripts/curl-names.sh              check the repository
#   bash scripts/curl-names.sh --root DIR   check the tree DIR (its src/net/)
#   bash scripts/curl-names.sh --self-test  show on fixtures that each rule fails
#   bash scripts/curl-names.sh --module FILE  check the libcurl functions that
#                                           the built module FILE binds
#
# Rules:
#   function   every libcurl function is at or below the floor, with no
#              exception: the loader opens the module with RTLD_NOW (and dyld
#              binds at load as well), so a missing function stops the module
#              from loading at all, whatever branch would call it. A function
#              without a page of its own is an error too.
#   constant   an option, info or other constant newer than the floor appears
#              only on a line that also holds the run-time branch on the
#              running version, curlAtLeast(0xXXYYZZ), at or above the
#              constant's version: the call is then made only where libcurl
#              knows the name.
#   binding    every libcurl function that the built module binds
#              (`nm -D --undefined-only`) is at or below the floor: what the
#              loader and dyld actually resolve, whatever the sources say. A
#              fixture holds that listing as `module.nm`.
# Exits 1 naming each finding; 0 when there is none; 2 when the manual pages
# are missing (scripts/deps.sh installs libcurl4-doc).
set -uo pipefail
module=""
if [ "${1:-}" = "--module" ]; then
  [ $# -ge 2 ] || { echo "--module needs a file" >&2; exit 2; }
  module=$2
  shift 2
fi
. "$(dirname "$0")/checker-args.sh"

man3=${CURL_NAMES_MAN3:-/usr/share/man/man3}

# "X.Y.Z" (or "X.Y") as a comparable number.
vnum() {
  local IFS=. a b c
  read -r a b c <<< "$1"
  echo $(( (a << 16) | (b << 8) | ${c:-0} ))
}

page() { # the text of a manual page, compressed or not
  if [ -f "$man3/$1.3.gz" ]; then zcat "$man3/$1.3.gz"; elif [ -f "$man3/$1.3" ]; then cat "$man3/$1.3"; else return 1; fi
}

# The version a function's page gives in its AVAILABILITY section ("Added in
# 7.66.0", "This function was added in libcurl 7.12.1"); "0" for "Always" or a
# section that names no addition; nothing when there is no page.
function_version() {
  page "$1" 2>/dev/null | awk '
    /^\.SH/ { on = ($0 ~ /AVAILABILITY/); next }
    on { text = text " " $0 }
    END {
      if (match(text, /[Aa]dded in (libcurl )?[0-9]+\.[0-9]+(\.[0-9]+)?/)) {
        s = substr(text, RSTART, RLENGTH); sub(/.* /, "", s); print s
      } else print "0"
    }' || return 1
}

# The network code without comments, strings and character literals, lines kept.
net_code() {
  python3 - "$@" <<'PY'
import re, sys
pat = re.compile(r"//[^\n]*|/\*.*?\*/|\"(?:\\.|[^\"\\\n])*\"|'(?:\\.|[^'\\\n])*'", re.S)
for path in sys.argv[1:]:
    text = open(path, encoding="utf-8").read()
    text = pat.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)
    for n, line in enumerate(text.split("\n"), 1):
        print(f"{path}\t{n}\t{line}")
PY
}

floor_of_tree() {
  floor=$(sed -n 's/^inline constexpr std::string_view kCurlMinimum = "\([0-9.]*\)";.*/\1/p' "$here/src/net/curl_floor.h")
  [ -n "$floor" ] || { echo "curl-names: no kCurlMinimum in src/net/curl_floor.h" >&2; return 2; }
  floor_num=$(vnum "$floor")
}

# The libcurl functions of an `nm -D --undefined-only` listing (symbol
# versions and Mach-O's leading underscore dropped), each against the floor.
check_bindings() {
  local listing=$1 fail=0 name ver
  while IFS= read -r name; do
    if ! ver=$(function_version "$name") || [ -z "$ver" ]; then
      echo "binding: $name has no page of its own: its version is unknown"; fail=1; continue
    fi
    printf '  %-36s %-8s bound\n' "$name" "$([ "$ver" = 0 ] && echo always || echo "$ver")"
    if [ "$(vnum "$ver")" -gt "$floor_num" ]; then
      echo "binding: $name is from libcurl $ver, newer than the floor $floor: the module binds it when it loads"
      fail=1
    fi
  done < <(awk '$1 == "U" { print $2 }' "$listing" | sed -e 's/@.*//' -e 's/^_curl_/curl_/' | grep -E '^curl_' | sort -u)
  return "$fail"
}

check_module() {
  local floor floor_num tmp rc
  floor_of_tree || return 2
  command -v nm > /dev/null || { echo "curl-names: nm is missing" >&2; return 2; }
  [ -f "$1" ] || { echo "curl-names: no module file $1" >&2; return 2; }
  tmp=$(mktemp) || return 2
  nm -D --undefined-only "$1" > "$tmp" || { rm -f "$tmp"; return 2; }
  echo "libcurl functions bound by $(basename "$1") (floor $floor):"
  check_bindings "$tmp"; rc=$?
  rm -f "$tmp"
  if [ "$rc" -ne 0 ]; then echo "libcurl bindings: FAILED"; return 1; fi
  echo "libcurl bindings: all at or below the floor"
}

check_tree() {
  local top=$1 floor floor_num tmp
  floor_of_tree || return 2
  page libcurl-symbols > /dev/null 2>&1 || { echo "curl-names: libcurl-symbols(3) is missing (install libcurl4-doc)" >&2; return 2; }
  tmp=$(mktemp -d) || return 2

  # Constant -> version, from the symbols table.
  page libcurl-symbols | awk '/^\.IP /{name=$2; next} name && /^Introduced in /{print name, $3; name=""}' > "$tmp/symbols"

  mapfile -t files < <(find "$top/src/net" \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) | sort)
  net_code "${files[@]}" > "$tmp/code"

  local fail=0 name kind ver lines where f n line need
  # Every libcurl name used, once: functions (curl_*) and constants (CURL*_ and CURL_*).
  grep -oE '\b(curl_[a-z0-9_]+|CURL[A-Z0-9]*_[A-Z0-9_]+)\b' <(cut -f3- "$tmp/code") | sort -u > "$tmp/names"
  echo "libcurl names of the network code (floor $floor):"
  while IFS= read -r name; do
    if [[ $name == curl_* ]]; then
      # Types (curl_off_t, curl_socket_t, ...) have no page and bind nothing.
      if [[ $name == *_t || $name == *_data ]]; then continue; fi
      if ! ver=$(function_version "$name") || [ -z "$ver" ]; then
        # A name that is never called is a type or a structure tag.
        if grep -qE "\\b$name[[:space:]]*\\(" "$tmp/code" || grep -qE "&$name\\b" "$tmp/code"; then
          echo "function: $name has no page of its own: its version is unknown"; fail=1
        fi
        continue
      fi
      printf '  %-36s %-8s function\n' "$name" "$([ "$ver" = 0 ] && echo always || echo "$ver")"
      if [ "$(vnum "$ver")" -gt "$floor_num" ]; then
        grep -E "\\b$name\\b" "$tmp/code" | while IFS=$'\t' read -r f n line; do
          echo "function: ${f#"$top"/}:$n: $name is from libcurl $ver, newer than the floor $floor: the module would not load on an older libcurl"
        done
        fail=1
      fi
    else
      ver=$(awk -v n="$name" '$1 == n {print $2; exit}' "$tmp/symbols")
      [ -n "$ver" ] || continue  # not one of libcurl's symbols (a macro of the module's own)
      printf '  %-36s %-8s constant\n' "$name" "$ver"
      if [ "$(vnum "$ver")" -gt "$floor_num" ]; then
        need=$(vnum "$ver")
        while IFS=$'\t' read -r f n line; do
          local ok=0 guard
          for guard in $(grep -oE 'curlAtLeast\(0x[0-9a-fA-F]{6}\)' <<< "$line" | grep -oE '0x[0-9a-fA-F]{6}'); do
            [ $((guard)) -ge "$need" ] && ok=1
          done
          if [ "$ok" -eq 0 ]; then
            echo "constant: ${f#"$top"/}:$n: $name is from libcurl $ver, newer than the floor $floor, and its line has no curlAtLeast(0x$(printf '%06x' "$need")) or later"
            fail=1
          fi
        done < <(grep -E "\\b$name\\b" "$tmp/code")
      fi
    fi
  done < "$tmp/names" > "$tmp/report"
  if [ -f "$top/module.nm" ]; then check_bindings "$top/module.nm" >> "$tmp/report"; fi
  cat "$tmp/report"
  grep -qE '^(function|constant|binding): ' "$tmp/report" && fail=1
  rm -rf "$tmp"
  if [ "$fail" -ne 0 ]; then echo "libcurl names: FAILED"; return 1; fi
  echo "libcurl names: all at or below the floor, or behind a run-time branch"
  return 0
}

# Each fixture under tests/curlnames/fixtures/<case>/ is a tiny tree
# (src/net/...) and a file `expect`: "clean", or the text a finding must hold.
run_self_test() { run_fixtures "$here/tests/curlnames/fixtures" "libcurl names"; }

for tool in python3 awk zcat; do
  command -v "$tool" >/dev/null || { echo "curl-names: $tool is missing" >&2; exit 2; }
done
if [ -n "$module" ]; then check_module "$module"
elif [ "$self_test" -eq 1 ]; then run_self_test
else check_tree "$root"; fi
