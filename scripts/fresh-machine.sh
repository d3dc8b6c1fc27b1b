# ./run fresh-machine RELEASE... [-- COMMAND_LINE...]: proves that a developer's fresh Debian
# machine (bookworm: Debian 12, trixie: Debian 13) runs the README's "Start
# here" commands and CI green, with nothing of this machine's: no pyenv, no
# packages installed beforehand, no settings.  For each RELEASE:
#   - a root made anew with mmdebstrap (the apt variant, plus ca-certificates
#     and git), mounted as a booted machine has it (in_root --machine: / a
#     mount point of its own, /proc, /sys, /dev, /run, and /tmp a tmpfs from
#     Debian 13 on), in mount and PID namespaces of its own;
#   - inside, the committed state of this checkout cloned, and each command
#     run under env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:
#     /usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TERM=dumb, stdin /dev/null
#     (scripts/fresh-machine-steps.sh): the "Start here" block as the README
#     writes it, then `CI=true bash .ci/run` in a second, fresh clone;
#   - then each COMMAND_LINE (one word each, e.g. "./run test-package
#     --release all"), run in the CI clone the same way;
#   - at the end, also on a failure or Ctrl-C, the root is dropped: its
#     mounts and processes go with the namespaces, then its folder.
# The last lines sum up each release: each step with its time and what it
# skipped.  About 15 minutes per release; not part of CI.
#
#   ORLITH_ROOTS_DIR   where the roots are made (default build-roots/); the
#                      logs stay in its fresh-machine/RELEASE/
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
source "$here/lib.sh"
source "$here/roots-lib.sh"

MACHINE_RELEASES=(bookworm trixie)
usage() {
  echo "usage: ./run fresh-machine bookworm|trixie|all... [-- COMMAND_LINE...]" >&2
  exit 2
}
releases=()
while [ $# -gt 0 ]; do
  case "$1" in
    all) releases+=("${MACHINE_RELEASES[@]}") ;;
    bookworm | trixie) releases+=("$1") ;;
    --) shift; break ;;
    *) usage ;;
  esac
  shift
done
[ ${#releases[@]} -gt 0 ] || usage
extra=("$@")
[ "$(id -u)" -eq 0 ] || { echo "fresh-machine: needs root (mmdebstrap, mounts, chroot)" >&2; exit 1; }
ensure_packages git
# The machine inside gets none of this run's variables.
unset $(compgen -e | grep '^ORLITH_' || true)

mkdir -p "$ROOTS_DIR"
run="" machine=""
# stop_machine: ends everything on the machine (unshare --kill-child: its
# PID namespace, and with its last process the mounts), and waits for it.
stop_machine() {
  [ -n "$machine" ] || return 0
  kill -KILL "$machine" 2>/dev/null || true
  wait "$machine" 2>/dev/null || true
  machine=""
}
# drop_run: the run's root, once nothing is mounted below it (the
# namespaces are gone with the machine; a mount left would be this one's own).
drop_run() {
  [ -n "$run" ] && [ -d "$run" ] || return 0
  if grep -qF " $run/" /proc/self/mountinfo; then
    echo "fresh-machine: $run still has mounts below it; left in place" >&2
    return 1
  fi
  rm -rf --one-file-system "$run"
  run=""
}
trap 'stop_machine; drop_run' EXIT
trap 'echo "fresh-machine: interrupted" >&2; exit 130' INT TERM HUP

results=() failed=()
for release in "${releases[@]}"; do
  started=$SECONDS
  logs="$ROOTS_DIR/fresh-machine/$release"
  rm -rf "$logs"
  mkdir -p "$logs"
  run="$(mktemp -d "$ROOTS_DIR/.machine-$release-XXXXXX")"
  echo "== fresh-machine $release: making the root in $run/root (logs: $logs)"
  debs="$(root_debs "$release" amd64)"
  mkdir -p "$debs"
  made=$SECONDS
  make_native_root "$release" "$run/root" "$debs" machine
  made=$((SECONDS - made))
  # What is cloned inside: the committed state, from a bare copy (a work
  # tree's .git may lie outside it).
  git clone -q --bare "$ROOT" "$run/origin.git"
  tmp=tmpfs
  [ "$release" = bookworm ] && tmp=disk
  in_root_command "$run/root" --machine "$tmp" --bind "$run/origin.git" --bind-rw "$logs" -- \
    bash -c 'git clone -q "$1" /root/orlith && exec bash /root/orlith/scripts/fresh-machine-steps.sh "$@"' \
    sh "$run/origin.git" "$logs" "${extra[@]}"
  # A job of its own (job control: its own process group, no signal
  # ignored for it), in the background, so that a signal here is handled
  # at once: the trap above ends the machine.
  set -m
  "${IN_ROOT[@]}" &
  set +m
  machine=$!
  rc=0
  wait "$machine" || rc=$?
  machine=""
  drop_run
  took=$((SECONDS - started))
  header="$release ($(sed -n 's/^debian //p' "$logs/machine" 2>/dev/null || echo "?")): root made in $made s, $((took / 60)) min $((took % 60)) s in all"
  if [ "$rc" -eq 0 ]; then
    results+=("passed  $header")
  else
    results+=("FAILED  $header (exit $rc)")
    failed+=("$release")
  fi
  if [ -f "$logs/summary" ]; then
    while IFS= read -r line; do results+=("        $line"); done <"$logs/summary"
  fi
done

echo
echo "== fresh-machine: each release, each step with its time and what it skipped"
printf '   %s\n' "${results[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "== fresh-machine FAILED on: ${failed[*]} (logs in $ROOTS_DIR/fresh-machine/)" >&2
  exit 1
fi
