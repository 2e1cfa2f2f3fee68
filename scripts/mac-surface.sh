#!/usr/bin/env bash
# The macOS-surface check: reads, on Linux, every C and C++ source that the Mac
# build compiles as a Mac compiler would, so that the first Mac build is a
# formality. Exits 1 naming each finding; 0 when there is none.
#
#   bash scripts/mac-surface.sh              check the repository
#   bash scripts/mac-surface.sh --root DIR   check the tree DIR (its src/ and tests/)
#   bash scripts/mac-surface.sh --self-test  show on fixtures that each rule fails
#
# The Mac build compiles every *.c, *.cpp and *.mm under src/ except those in
# linux/ directories and the GTK window module (ui/gtk/). Of the test tree only
# the twin (tests/twin/) is read: the rest still uses /proc and Linux-only calls
# (see the README). On those files:
#   1. branches   no shared file (outside darwin/ and linux/, tests included)
#                 tests the operating system or the C library with #if;
#   2. deny list  with Linux-only branches removed (unifdef) and comments
#                 stripped, no file uses an interface macOS lacks, nor a name
#                 glibc defines at every POSIX level and macOS does not (such
#                 as HOST_NAME_MAX: no feature macro hides it, so the compile
#                 below cannot see it);
#   3. headers    a file calling getentropy includes <sys/random.h>, where
#                 macOS declares it;
#   4. compile    clang with libc++ and glibc's GNU extensions off compiles each
#                 file (syntax only) with the Mac build's warnings, and each
#                 shared header on its own; files under darwin/ against the
#                 test-only Apple headers in tests/macsurface/sdk/. The few
#                 names libc++ 14 needs from glibc, and interfaces macOS has that
#                 glibc hides, come from tests/macsurface/libc_shim.h.
#                 Objective-C++ (*.mm) is read as objective-c++ with ARC and
#                 blocks for the Objective-C runtime of the oldest macOS the
#                 build supports (cmake/floor.cmake; clang on Linux
#                 takes -fobjc-arc only with an explicit runtime), with the Mac
#                 build's Objective-C++ flags (PRAVEL_OBJCXX_FLAGS in
#                 cmake/apple.cmake, -Wundeclared-selector among them).
#
# The Apple stand-ins (tests/macsurface/sdk/) are one header per framework:
# Foundation/, AppKit/, WebKit/, Cocoa/ (the umbrella), dispatch/, objc/, and
# the C frameworks. To use a new Apple name in a darwin/ file, declare it in
# its framework's header exactly as Apple's header does: the same types, the
# same nullability, NS_ENUM for an enumeration and NS_OPTIONS for a bit mask
# (they expand as Apple's do, so that `A | B` keeps the option type in C++),
# delegate methods under @optional or @required as Apple has them. A new
# framework gets its own <Name/Name.h>. A wrong declaration here makes the
# check accept what the Mac refuses, so copy from Apple's documentation.
#
# What no compile catches, and the first Mac run must show: an optional
# delegate method whose name is misspelt is simply a new method that nobody
# calls; and clang's thread-safety analysis skips the bodies of blocks, so
# guarded state read inside a ^{...} is not checked against its lock.
set -uo pipefail
. "$(dirname "$0")/checker-args.sh"

shim=$here/tests/macsurface/libc_shim.h
sdk=$here/tests/macsurface/sdk
jobs=${MAC_SURFACE_JOBS:-$(nproc)}

# Macros that name an operating system or a C library, and system feature
# macros whose presence differs between them: shared code tests none.
branch_macros='__APPLE__|__MACH__|__linux__|__linux|linux|__gnu_linux__|__GLIBC__|__GLIBC_MINOR__|__GNU_LIBRARY__|__USE_GNU|_GNU_SOURCE|__unix__|__unix|_WIN32|_WIN64|__FreeBSD__|__OpenBSD__|__NetBSD__|__ANDROID__|__BIONIC__|TARGET_OS_[A-Z_]+|SOCK_CLOEXEC|O_CLOEXEC|MSG_NOSIGNAL|POSIX_SPAWN_[A-Z_]+'

# Interfaces glibc has and macOS does not (an extended regular expression
# each, matched after comments are gone).
deny=(
  '\bpipe2\b' '\bdup3\b' '\baccept4\b' '\bepoll_[a-z_]+\b' '<sys/epoll\.h>' '\beventfd\b' '\bsignalfd\b'
  '\btimerfd_[a-z_]+\b' '\binotify_[a-z_]+\b' '\bprctl\b' '\bsigtimedwait\b' '\bgetrandom\b' '\bmemfd_create\b'
  '\bclose_range\b' '\bstatx\b' '\brenameat2\b' '\bcopy_file_range\b' '\bsendfile\b' '\bsplice\b'
  '\bfallocate\b' '\bposix_spawn_file_actions_addclosefrom_np\b' '\bppoll\b' '\bO_PATH\b' '\bO_TMPFILE\b'
  '\bSOCK_CLOEXEC\b' '\bSOCK_NONBLOCK\b' '\bMSG_NOSIGNAL\b' '"/proc(/|")' '<linux/' '<sys/prctl\.h>'
  '<sys/sysinfo\.h>' '<sys/vfs\.h>' '<features\.h>' '<malloc\.h>' '\bst_mtim\b' '\bst_atim\b' '\bst_ctim\b'
  # Names glibc defines at every POSIX level and macOS lacks: limits, open and
  # message flags, clocks, socket options, signals, fcntl commands, mmap flags.
  '\bHOST_NAME_MAX\b' '\bLOGIN_NAME_MAX\b' '\bO_DIRECT\b' '\bO_NOATIME\b' '\bO_LARGEFILE\b'
  '\bMSG_CMSG_CLOEXEC\b' '\bMSG_MORE\b' '\bMSG_CONFIRM\b' '\bAT_EMPTY_PATH\b' '\bCLOCK_BOOTTIME\b'
  '\bCLOCK_[A-Z]+_COARSE\b' '\bSO_PEERCRED\b' '\bSIGRTMIN\b' '\bSIGRTMAX\b' '\bSIGPWR\b' '\bSIGSTKFLT\b'
  '\bF_SETPIPE_SZ\b' '\bF_GETPIPE_SZ\b' '\bF_OFD_[A-Z]+\b' '\bMAP_POPULATE\b'
)

# Prints the Mac build's C and C++ sources below $1 (one per line).
# (Patterns are anchored at the tree, whatever directories lie above it.)
# The twin (tests/twin/) is the one test program the Mac self-check relies on.
mac_sources() {
  find "$1/src" $([ -d "$1/tests/twin" ] && echo "$1/tests/twin") \( -name '*.c' -o -name '*.cpp' -o -name '*.mm' \) \
    -not -path "$1/*/linux/*" -not -path "$1/src/ui/gtk/*" | sort
}
mac_headers() {
  find "$1/src" -name '*.h' -not -path "$1/*/linux/*" -not -path "$1/*/darwin/*" -not -path "$1/src/ui/gtk/*" | sort
}
# Shared files: every source and header outside the platform directories.
shared_files() {
  local d
  for d in "$1/src" "$1/tests"; do
    [ -d "$d" ] || continue
    find "$d" \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -not -path "$1/*/linux/*" \
      -not -path "$1/*/darwin/*" -not -path "$1/tests/macsurface/*"
  done | sort
}

# The file as a Mac compiler reads it: Linux-only branches removed (lines kept
# blank so numbers still match), then comments blanked.
mac_view() {
  unifdef -t -l -U__linux__ -U__linux -U__gnu_linux__ -U__GLIBC__ -D__APPLE__=1 -D__MACH__=1 "$1"
  [ $? -le 1 ] || return 2  # unifdef: 0 unchanged, 1 changed, 2 trouble
}
strip_comments() {
  python3 -c '
import re, sys
text = sys.stdin.read()
pat = re.compile(r"//[^\n]*|/\*.*?\*/|\"(?:\\.|[^\"\\\n])*\"|'"'"'(?:\\.|[^'"'"'\\\n])*'"'"'", re.S)
def keep(m):
    s = m.group(0)
    if s.startswith("/"):
        return re.sub(r"[^\n]", " ", s)
    return s
sys.stdout.write(pat.sub(keep, text))'
}

# Clang warnings of the Mac build, read from the top CMakeLists.txt (the one
# place they are set): the common list and the Clang additions.
mac_warnings() {
  local cm=$here/CMakeLists.txt
  sed -n 's/^set(PRAVEL_WARNINGS \(.*\))$/\1/p' "$cm"
  awk '/if\(CMAKE_CXX_COMPILER_ID MATCHES "Clang"\)/{on=1; next} on && /^(elseif|endif)/{exit}
       on && /list\(APPEND PRAVEL_WARNINGS/{sub(/.*PRAVEL_WARNINGS /,""); sub(/\).*/,""); print}' "$cm"
}

# The oldest macOS the build supports, and the Mac build's Objective-C++ flags.
mac_floor() {
  cmake -P "$here/cmake/floor.cmake" | awk '{print $1}'
}
mac_objcxx_flags() {
  sed -n 's/^ *set(PRAVEL_OBJCXX_FLAGS \(.*\))$/\1/p' "$here/cmake/apple.cmake"
}

check_tree() {
  local top=$1 fail=0 f rel
  local tmp; tmp=$(mktemp -d) || return 2

  # 1. branches
  while IFS= read -r f; do
    rel=${f#"$top"/}
    grep -nE "^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif)\b.*\b($branch_macros)\b" "$f" |
      while IFS= read -r hit; do echo "branch: $rel:${hit%%:*}: platform test in a shared file: ${hit#*:}"; done
  done < <(shared_files "$top") > "$tmp/branches"

  # 2. and 3. deny list and headers, on the Mac's view of each file
  local deny_re; deny_re=$(IFS='|'; echo "${deny[*]}")
  while IFS= read -r f; do
    rel=${f#"$top"/}
    if ! mac_view "$f" | strip_comments > "$tmp/view"; then
      echo "scan: $rel: unifdef could not read the file"
      continue
    fi
    grep -noE "$deny_re" "$tmp/view" | while IFS= read -r hit; do
      echo "deny: $rel:${hit%%:*}: ${hit#*:} is not on macOS"
    done
    if grep -qE '\bgetentropy[[:space:]]*\(' "$tmp/view" && ! grep -qE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<sys/random\.h>' "$tmp/view"; then
      echo "header: $rel: getentropy without <sys/random.h>, where macOS declares it"
    fi
  done < <(mac_sources "$top"; find "$top/src" -name '*.h' -not -path "$top/*/linux/*" -not -path "$top/src/ui/gtk/*") > "$tmp/scan"

  # 4. compile
  {
    printf '%s\n' -fsyntax-only -U_GNU_SOURCE -D_DEFAULT_SOURCE -include "$shim" -I "$top/src" \
      -DPRAVEL_VERSION='"0"' -DPRAVEL_CONSOLE_URL='"https://console.invalid"'
    mac_warnings | tr ' ' '\n' | sed '/^$/d'
  } > "$tmp/flags"
  local floor objcxx; floor=$(mac_floor); objcxx=$(mac_objcxx_flags)
  if [ -z "$floor" ] || [ -z "$objcxx" ]; then
    echo "mac-surface: cannot read the deployment target (cmake/floor.cmake) or PRAVEL_OBJCXX_FLAGS (cmake/apple.cmake)" >&2
    rm -rf "$tmp"; return 2
  fi
  printf '%s\n' -fobjc-runtime=macosx-"$floor" $objcxx > "$tmp/objcxx"
  export -f mac_view
  {
    mac_sources "$top" | sed 's/^/src /'
    mac_headers "$top" | sed 's/^/hdr /'
  } > "$tmp/units"
  # Each unit compiles its Mac view, so that a darwin/ file's Apple branch is
  # the one compiled; the copy keeps the file's own directory for its quotes.
  MS_TOP=$top MS_SDK=$sdk MS_TMP=$tmp xargs -P "$jobs" -L 1 bash -c '
    kind=$0 f=$1
    mapfile -t flags < "$MS_TMP/flags"
    rel=${f#"$MS_TOP"/}
    out=$MS_TMP/unit/$rel; mkdir -p "$(dirname "$out")"
    mac_view "$f" > "$out" || { echo "compile: $rel: unifdef could not read the file" > "$out.log"; exit 0; }
    extra=(-iquote "$(dirname "$f")")
    case "$rel" in */darwin/*) extra+=(-isystem "$MS_SDK") ;; esac
    case "$kind:$f" in
      src:*.c) cmd=(clang -x c -std=c17) ;;
      src:*.mm) mapfile -t objcxx < "$MS_TMP/objcxx"; cmd=(clang++ -x objective-c++ -std=c++20 -stdlib=libc++ "${objcxx[@]}") ;;
      hdr:*) cmd=(clang++ -x c++ -std=c++20 -stdlib=libc++ -Wno-pragma-once-outside-header) ;;
      *) cmd=(clang++ -x c++ -std=c++20 -stdlib=libc++) ;;
    esac
    if ! "${cmd[@]}" "${extra[@]}" "${flags[@]}" "$out" > "$out.log" 2>&1; then
      { echo "compile: $rel:"; sed "s|$out|$rel|g" "$out.log" | sed "s/^/    /"; } > "$out.fail"
    fi
  ' < "$tmp/units"
  find "$tmp/unit" -name '*.fail' -print0 2>/dev/null | sort -z | xargs -0 -r cat > "$tmp/compile"

  local n_units; n_units=$(wc -l < "$tmp/units")
  cat "$tmp/branches" "$tmp/scan" "$tmp/compile"
  if [ -s "$tmp/branches" ] || [ -s "$tmp/scan" ] || [ -s "$tmp/compile" ]; then fail=1; fi
  rm -rf "$tmp"
  if [ "$fail" -ne 0 ]; then
    echo "macOS surface: FAILED ($n_units files read)"
    return 1
  fi
  echo "macOS surface: clean ($n_units files read)"
  return 0
}

# Each fixture under tests/macsurface/fixtures/<case>/ is a tiny tree (src/...)
# and a file `expect`: "clean", or the text a finding must hold. The rules
# fail where they should and stay quiet where the Mac would be content.
run_self_test() { run_fixtures "$here/tests/macsurface/fixtures" "macOS surface"; }

main() {
  local tool
  for tool in clang clang++ unifdef python3 cmake; do
    command -v "$tool" >/dev/null || { echo "mac-surface: $tool is missing (scripts/deps.sh installs it)" >&2; return 2; }
  done
  if [ "$self_test" -eq 1 ]; then
    run_self_test
  else
    check_tree "$root"
  fi
}
main; exit $?
