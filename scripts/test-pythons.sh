# ./run test-pythons [PYTEST_ARGS...]: builds the modules once against
# CPython 3.8's own headers, checks the binaries, and runs the fake-binding
# tests (tests/unit) with that same build on every CPython from 3.8 to 3.13
# found on this machine (pyenv's).  Versions that are missing are named and
# skipped; a missing 3.8 means the build uses the default headers instead.
#
#   PYTHONS_BUILD_DIR   the build (default build-py38)
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
source "$here/lib.sh"
source "$here/cpython-lib.sh"

ensure_packages "${BUILD_PACKAGES[@]}" "${PYTEST_PACKAGES[@]}"
build_dir="${PYTHONS_BUILD_DIR:-$ROOT/build-py38}"
mkdir -p "$build_dir"

if py38="$(cpython_prefix 3.8)"; then
  echo "== building against $py38/include/python3.8"
  build "$build_dir" -DORLITH_PYTHON_INCLUDE_DIR="$py38/include/python3.8"
else
  echo "== SKIPPED: no CPython 3.8 with headers on this machine; building against the default headers, not 3.8's"
  build "$build_dir" -DORLITH_PYTHON_INCLUDE_DIR=
fi
bash "$here/check-abi.sh" --arch x86_64 "$build_dir/python"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

passed=() failed=() missing=()
for version in 3.8 3.9 3.10 3.11 3.12 3.13; do
  if ! prefix="$(cpython_prefix "$version")"; then
    echo "== SKIPPED: no CPython $version on this machine"
    missing+=("$version")
    continue
  fi
  name="CPython $(basename "$prefix")"
  echo "== tests/unit on $name"
  if run_pytest_on "$prefix" "$version" "$work" "$build_dir/python" tests/unit "$@"; then
    passed+=("$name")
  else
    failed+=("$name")
  fi
done

echo "== same binary, tests/unit: passed on ${#passed[@]}: ${passed[*]:-none}"
[ ${#missing[@]} -eq 0 ] || echo "== NOT RUN (interpreter missing): CPython ${missing[*]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "== FAILED on: ${failed[*]}" >&2
  exit 1
fi
