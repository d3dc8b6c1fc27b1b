# ./run sandbox [--] [COMMAND [ARG...]]: installs what is missing, builds,
# and runs COMMAND (default: your shell) inside private buses and services
# (sandbox/sandbox.py, whose --help says what runs and how it ends).
#
# BUILD_DIR picks the build directory (default: build); ORLITH_PYTHON_TREE
# skips the build and uses that tree of built modules instead.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# Its help needs neither packages nor a build; after COMMAND, options are its own.
case "${1:-}" in
  -h | --help) exec "$PYTHON" "$ROOT/sandbox/sandbox.py" --help ;;
esac

# A signal before the sandbox runs ends the script once the command in hand
# is over (a package check killed by Ctrl-C must not count as a missing package).
trap 'echo "interrupted before the sandbox started" >&2; exit 130' INT TERM HUP

ensure_packages "${BUILD_PACKAGES[@]}" "${BUS_PACKAGES[@]}" >&2
require_binding "sandbox"
tree="$(built_tree)" || exit 1

trap - INT TERM HUP
# The sandbox takes this process's place, and with it the terminal's job.
ORLITH_PYTHON_TREE="$tree" exec "$PYTHON" "$ROOT/sandbox/sandbox.py" "$@"
