# ./run test-pythons [PYTEST_ARGS...]: builds the modules once against
# CPython 3.8's own headers, checks the binaries, and runs the fake-binding
# tests (tests/unit, or the tests PYTEST_ARGS name) with that same build on
# every CPython from 3.8 on that it finds:
#   - pyenv's 3.8 to 3.13 (and ORLITH_PYTHON38), each with Debian's pytest;
#   - Debian's own /usr/bin/python3.X of this machine;
#   - the python3 of each amd64 root of Debian's releases (./run root RELEASE
#     --pytest: bookworm 3.11, trixie 3.13, sid 3.14), chrooted, with the
#     release's own pytest; roots that are missing are made (about 20 s
#     each from Debian's archive), ORLITH_PYTHONS_ROOTS=none leaves them out.
# What it cannot find is named and skipped; without a CPython 3.8 the build
# uses the default headers (under Py_LIMITED_API=0x03080000) instead.  The
# last lines sum up: the interpreters tested, and what was skipped and why.
#
#   PYTHONS_BUILD_DIR     the build (default build-py38)
#   ORLITH_PYTHONS_ROOTS  the releases whose roots run it (default
#                         "bookworm trixie sid"; "none": no roots)
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
source "$here/lib.sh"
source "$here/cpython-lib.sh"
source "$here/roots-lib.sh"

ensure_packages "${BUILD_PACKAGES[@]}" "${PYTEST_PACKAGES[@]}"
build_dir="$(realpath -m "${PYTHONS_BUILD_DIR:-$ROOT/build-py38}")"
mkdir -p "$build_dir"
skipped=()

if py38="$(cpython_prefix 3.8)"; then
  headers="CPython $(basename "$py38")'s headers"
  echo "== building against $py38/include/python3.8"
  build "$build_dir" -DORLITH_PYTHON_INCLUDE_DIR="$py38/include/python3.8"
else
  headers="CPython $(python_version "$PYTHON")'s headers under Py_LIMITED_API=0x03080000, not 3.8's"
  echo "== SKIPPED: no CPython 3.8 with headers on this machine; building against $headers"
  skipped+=("the build against CPython 3.8's own headers (built against $headers): no CPython 3.8 (pyenv, or ORLITH_PYTHON38)")
  build "$build_dir" -DORLITH_PYTHON_INCLUDE_DIR=
fi
bash "$here/check-abi.sh" --arch x86_64 "$build_dir/python"

# The tests to run: tests/unit unless PYTEST_ARGS name tests of their own.
tests=(tests/unit)
for arg in "$@"; do
  if [[ "$arg" != -* ]] && { [ -e "$ROOT/${arg%%::*}" ] || [ -e "${arg%%::*}" ]; }; then
    tests=()
    break
  fi
done

work="$(mktemp -d)"
layers=""
trap 'rm -rf "$work" ${layers:+"$layers"}' EXIT

passed=() failed=()
# record NAME STATUS: the outcome of one interpreter.
record() {
  if [ "$2" -eq 0 ]; then passed+=("$1"); else failed+=("$1"); fi
}

# pyenv's (or ORLITH_PYTHON38's), with pytest from Debian's files.
for version in 3.8 3.9 3.10 3.11 3.12 3.13; do
  if ! prefix="$(cpython_prefix "$version")"; then
    echo "== SKIPPED: no CPython $version of pyenv's on this machine"
    skipped+=("pyenv's CPython $version: not on this machine")
    continue
  fi
  name="CPython $(basename "$prefix") ($prefix)"
  echo "== ${tests[*]} $* on $name"
  rc=0
  run_pytest_on "$prefix" "$version" "$work" "$build_dir/python" "${tests[@]}" "$@" || rc=$?
  record "$name" "$rc"
done

# Debian's own, with its own pytest where it has one.
for python in /usr/bin/python3.[0-9] /usr/bin/python3.[0-9][0-9]; do
  [ -x "$python" ] || continue
  version="$(python_version "$python")"
  name="CPython $version ($python)"
  if ! "$python" -c 'import pytest' 2>/dev/null; then
    echo "== SKIPPED: $python has no pytest"
    skipped+=("$name: no pytest for it")
    continue
  fi
  echo "== ${tests[*]} $* on $name"
  rc=0
  PYTHON="$python" PYTHONPYCACHEPREFIX="$work/pycache" run_pytest "$build_dir/python" -p no:cacheprovider \
    "${tests[@]}" "$@" || rc=$?
  record "$name" "$rc"
done

# The roots' (amd64), chrooted on a layer that is dropped afterwards.
read -r -a releases <<<"${ORLITH_PYTHONS_ROOTS:-${RELEASES[*]}}"
[ "${releases[*]}" = none ] && releases=()
for release in "${releases[@]}"; do
  check_release "$release"
  if [ "$(id -u)" -ne 0 ]; then
    echo "== SKIPPED: the $release root: making and entering it needs root"
    skipped+=("the $release root's CPython: needs root")
    continue
  fi
  make_root "$release" amd64 pytest
  layers="$(mktemp -d "$ROOTS_DIR/.layer-XXXXXX")"
  root="$(root_folder "$release" amd64 pytest)"
  binds=(--bind "$ROOT")
  [[ "$build_dir/" == "$ROOT/"* ]] || binds+=(--bind "$build_dir")
  version="$(python_version in_root "$layers" --layer "$root" "${binds[@]}" -- python3)"
  rm -rf "$layers"
  name="CPython $version ($release root)"
  echo "== ${tests[*]} $* on $name"
  layers="$(mktemp -d "$ROOTS_DIR/.layer-XXXXXX")"
  rc=0
  in_root "$layers" --layer "$root" "${binds[@]}" -- \
    PYTHONPATH="$build_dir/python:$DEV_PYTHONPATH" PYTHONPYCACHEPREFIX=/tmp/pycache \
    python3 -m pytest -p no:cacheprovider "${tests[@]}" "$@" || rc=$?
  rm -rf "$layers"
  layers=""
  [ "$rc" -ne 5 ] || echo "pytest collected no tests" >&2
  record "$name" "$rc"
done

echo
echo "== test-pythons: one build (against $headers), ${tests[*]:-the tests named} $*"
line="passed on ${#passed[@]}: $(IFS=,; echo "${passed[*]:-none}" | sed 's/,/, /g')"
echo "   $line"
summary "test-pythons, one binary: $line"
for reason in "${skipped[@]}"; do
  echo "   SKIPPED: $reason"
  summary "SKIPPED test-pythons: $reason"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "   FAILED on: ${failed[*]}" >&2
  summary "FAILED test-pythons on: ${failed[*]}"
  exit 1
fi
