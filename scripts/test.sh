# ./run test [PYTEST_ARGS...]: installs what is missing, builds, runs the suite.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
build_dir="${BUILD_DIR:-$ROOT/build}"
mkdir -p "$build_dir"
build "$build_dir"
run_pytest "$build_dir/python" "$@"
summary "test: the whole suite on CPython $(python_version "$PYTHON") ($PYTHON)"
