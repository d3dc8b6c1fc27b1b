# ./run root RELEASE [--arch amd64|armhf] [--pytest] [-- COMMAND [ARG...]]:
# makes a root of Debian RELEASE (bookworm, trixie, sid) from Debian's
# archive, unless an up-to-date one is cached, and prints its folder.
#   --arch      amd64 (default): mmdebstrap's apt variant, the essential
#               packages and apt; armhf: no package yet, only the dpkg
#               database and apt's lists, for packages unpacked without
#               maintainer scripts (roots-lib.sh says why)
#   --pytest    amd64: with python3 and pytest installed, for running a
#               tree of built modules on the release's CPython
#   -- COMMAND  amd64: runs COMMAND chrooted in the root instead of printing
#               it, with this checkout at its own path (read-only; the
#               current folder there), /tmp and /run empty, and HOME, PATH,
#               LANG and the ORLITH_* variables as the environment
#               (VAR=VALUE words before COMMAND add more); every mount and
#               process it leaves goes with it.  The root itself is not
#               changed: the command runs on a layer over it, dropped after
#   --bind DIR  also DIR at its own path, read-only (repeatable)
# Roots: build-roots/RELEASE-ARCH[-pytest] (ORLITH_ROOTS_DIR), their package
# files in build-roots/debs/; ORLITH_ROOTS_REFRESH=1 makes them again.
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
source "$here/lib.sh"
source "$here/roots-lib.sh"

usage() {
  echo "usage: ./run root RELEASE [--arch amd64|armhf] [--pytest] [--bind DIR]... [-- COMMAND [ARG...]]" >&2
  exit 2
}
[ $# -ge 1 ] || usage
release="$1"
shift
check_release "$release" || usage
arch=amd64 kind="" binds=(--bind "$ROOT")
while [ $# -gt 0 ]; do
  case "$1" in
    --arch) [ $# -ge 2 ] || usage; arch="$2"; shift 2 ;;
    --pytest) kind=pytest; shift ;;
    --bind) [ $# -ge 2 ] || usage; binds+=(--bind "$2"); shift 2 ;;
    --) shift; break ;;
    *) usage ;;
  esac
done
case "$arch" in amd64 | armhf) ;; *) usage ;; esac

make_root "$release" "$arch" "$kind"
folder="$(root_folder "$release" "$arch" "$kind")"
if [ $# -eq 0 ]; then
  echo "$folder"
  exit 0
fi
[ "$arch" = amd64 ] || { echo "root: commands run only in amd64 roots (armhf: qemu-arm -L ROOT)" >&2; exit 2; }
layer="$(mktemp -d "$ROOTS_DIR/.layer-XXXXXX")"
trap 'rm -rf "$layer"' EXIT
rc=0
in_root "$layer" --layer "$folder" "${binds[@]}" -- "$@" || rc=$?
exit "$rc"
