#!/usr/bin/env bash
# What of scripts/mac-selfcheck.sh runs on Linux: its argument handling, its
# step records and its report, and a whole run that stops at "not macOS".
set -uo pipefail
script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/mac-selfcheck.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
check() {  # description, then a condition as a command
  local what=$1; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; fails=$((fails + 1)); fi
}

# Bad arguments: status 2, the reason and the usage on standard error, nothing run.
while IFS='|' read -r args want; do
  read -r -a argv <<< "$args"
  err=$(TMPDIR=$work bash "$script" "${argv[@]}" 2>&1 >/dev/null); rc=$?
  check "arguments '$args' refused with '$want'" \
    bash -c '[ "$1" -eq 2 ] && grep -qF -- "$2" <<< "$3" && grep -qF usage: <<< "$3"' _ "$rc" "$want" "$err"
done <<'CASES'
--frobnicate|unknown argument: --frobnicate
--relay relay.example.org|--relay and --key go together
--key abc|--relay and --key go together
--relay|--relay needs a value
--relay --key abc|--relay needs a value
--report|--report needs a value
--guided --relay|--relay needs a value
--guided extra|unknown argument: extra
CASES
check "no log directory made for refused arguments" bash -c '[ -z "$(ls -A "$1")" ]' _ "$work"

# A whole run off a Mac: fails at the first step, names every other step as
# not run, ends FAILED with status 1 and writes the same report to --report.
out=$(TMPDIR=$work bash "$script" --relay relay.example.org:21116 --key K3y= --report "$work/report.txt" 2>&1); rc=$?
check "off a Mac the run ends with status 1" test "$rc" -eq 1
check "the first step fails and says why" grep -qE '^  FAIL  macos +not macOS \(Linux\)' <<< "$out"
for s in deps build bundle tls tests rustdesk key-and-id teardown durability menus logout permissions keychain-root \
  company-network local-network; do
  check "step $s is named as not run" grep -qE "^  SKIP  $s +not run: an earlier step failed" <<< "$out"
done
check "the verdict is FAILED" grep -qx 'RESULT: FAILED' <<< "$out"
check "--report holds the printed report" bash -c 'diff <(echo "$1") "$2"' _ "$out" "$work/report.txt"
check "the key never reaches the report" bash -c '! grep -qF K3y= "$1"' _ "$work/report.txt"

# The step records and the verdict, through the script's own functions.
lib() { bash -c 'source "$1"; LOGDIR=$2; mkdir -p "$LOGDIR"; shift 2; eval "$*"' lib "$script" "$work/lib" "$@"; }
out=$(lib 'step good true; step bad bash -c "echo noise; echo the real reason; echo; exit 3"; skip later "because"; report'); rc=$?
check "a failed step makes the verdict FAILED (status 1)" bash -c '[ "$1" -eq 1 ] && grep -qx "RESULT: FAILED" <<< "$2"' _ "$rc" "$out"
check "a passed step is listed as PASS" grep -qE '^  PASS  good' <<< "$out"
check "a failed step gives its output's last line and its log" grep -qE "^  FAIL  bad +the real reason \(log: $work/lib/bad.log\)" <<< "$out"
check "a skipped step gives its reason" grep -qE '^  SKIP  later +because' <<< "$out"
out=$(lib 'echo "libcurl 7.64.1, TLS SecureTransport (LibreSSL/2.8.3), at or above the floor" > "$LOGDIR/libcurl.txt"; step good true; report')
check "the report names the module's libcurl and its TLS library" grep -qx 'libcurl: libcurl 7.64.1, TLS SecureTransport (LibreSSL/2.8.3), at or above the floor' <<< "$out"
out=$(lib 'step good true; skip later "because"; report'); rc=$?
check "passes and skips alone make the verdict PASSED (status 0)" bash -c '[ "$1" -eq 0 ] && grep -qx "RESULT: PASSED" <<< "$2"' _ "$rc" "$out"

# The bundle check's rules, through its own functions: versions against the
# floor, and where a dependency may lie.
while IFS='|' read -r a b want; do
  if lib "version_above $a $b"; then got=above; else got=not; fi
  check "$a against $b is $want" test "$got" = "$want"
done <<'CASES'
13.1|13.0|above
14|13.0|above
13.0|13.0|not
13|13.0|not
12.7.6|13.0|not
13.0.1|13.0|above
11.0|13.0|not
CASES
while IFS='|' read -r dep want; do
  if lib "dep_outside '$dep'"; then got=outside; else got=inside; fi
  check "$dep lies $want" test "$got" = "$want"
done <<'CASES'
/usr/lib/libcurl.4.dylib|inside
/System/Library/Frameworks/WebKit.framework/Versions/A/WebKit|inside
@executable_path/../Frameworks/libre2.11.dylib|inside
@rpath/libabsl_base.dylib|inside
/opt/homebrew/opt/re2/lib/libre2.11.dylib|outside
/usr/local/lib/libabsl_base.2401.0.0.dylib|outside
/Users/dev/build/libx.dylib|outside
CASES

# The desktop probe runs with no proxy variable at all, so that what it
# reports (and the help desk reads) is the desktop's own settings.
printf '#!/bin/sh\nenv | grep -i _proxy= || echo none\n' > "$work/env_probe"; chmod +x "$work/env_probe"
out=$(HTTPS_PROXY=http://a:1 https_proxy=http://a:1 HTTP_PROXY=http://a:1 http_proxy=http://a:1 \
      ALL_PROXY=socks5h://a:1 all_proxy=socks5h://a:1 NO_PROXY=x no_proxy=x \
      lib "PROBE=$work/env_probe; APP=$work; desktop_probe proxies https://www.apple.com/")
check "the desktop probe sees no proxy variable" test "$out" = none

[ "$fails" -eq 0 ] && echo "mac-selfcheck: all checks passed" || echo "mac-selfcheck: $fails checks failed"
[ "$fails" -eq 0 ]
