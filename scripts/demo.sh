# ./run demo [--pause SECONDS] [--real-system-bus [--status BUS PATH IFACE]]: installs what is
# missing, builds, and runs demo/agent_demo.py: both modules against private
# buses and services of its own (or, with --real-system-bus, read-only calls on
# the machine's system bus), printing each call, its reply and its log records.
#
# BUILD_DIR picks the build directory (default: build); ORLITH_PYTHON_TREE
# skips the build and uses that tree of built modules instead.
#
# Ctrl-C or SIGTERM: passed on to the demo, which stops everything it started;
# the exit status is then 0.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# Its help needs neither packages nor a build.
for arg in "$@"; do
  case "$arg" in
    -h | --help) PYTHONPATH="$DEV_PYTHONPATH" exec "$PYTHON" "$ROOT/demo/agent_demo.py" --help ;;
  esac
done

# Until the demo runs, a signal ends the script once the command in hand is
# over (a package check killed by Ctrl-C must not count as a missing package).
trap 'echo "interrupted before the demo started"; exit 0' INT TERM

ensure_packages "${BUILD_PACKAGES[@]}" "${BUS_PACKAGES[@]}"
require_binding "demo"
tree="$(built_tree)" || exit 1

# From here on a signal is passed on to the demo, which stops what it started.
interrupted=0 # signals received
demo_pid=
on_signal() {
  interrupted=$((interrupted + 1))
  if [ -n "$demo_pid" ]; then
    # TERM, not INT: a background job starts with SIGINT ignored, and until
    # the demo's handler is set a TERM still ends it, before it starts anything.
    kill -TERM "$demo_pid" 2>/dev/null || true
  fi
}
trap on_signal INT TERM

# In the background so that the trap runs at once and can pass the signal on.
PYTHONPATH="$tree:$DEV_PYTHONPATH${PYTHONPATH:+:$PYTHONPATH}" \
  "$PYTHON" "$ROOT/demo/agent_demo.py" "$@" </dev/null &
demo_pid=$!
if [ "$interrupted" -gt 0 ]; then
  kill -TERM "$demo_pid" 2>/dev/null || true
fi
# A trapped signal ends `wait` early with 128+N while the demo is still
# cleaning up: then wait again, for the demo's own exit status.
while :; do
  seen=$interrupted
  rc=0
  wait "$demo_pid" || rc=$?
  if [ "$interrupted" -eq "$seen" ] || [ "$rc" -le 128 ]; then
    break
  fi
done
if [ "$interrupted" -gt 0 ] && [ "$rc" -eq 143 ]; then
  echo "interrupted before the demo started"
  rc=0
fi
exit "$rc"
