# The arguments the source checkers (mac-surface.sh, include-map.sh) share:
# sourced with the checker's arguments, it sets `here` (the project), `root`
# (the tree to read; --root DIR, by default the project) and `self_test`
# (1 with --self-test: show on fixtures that the check fails where it should).
here=$(cd "$(dirname "$0")/.." && pwd)
root=$here
self_test=0
while [ $# -gt 0 ]; do
  case "$1" in
    --root) [ $# -ge 2 ] || { echo "--root needs a directory" >&2; exit 2; }; root=$(cd "$2" && pwd) || exit 2; shift 2 ;;
    --self-test) self_test=1; shift ;;
    *) echo "usage: $0 [--root DIR | --self-test]" >&2; exit 2 ;;
  esac
done
