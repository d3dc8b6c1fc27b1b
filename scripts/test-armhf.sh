# ./run test-armhf [PYTEST_ARGS...]: cross-builds the modules for armhf,
# checks the binaries, and runs the whole suite on Debian's armhf
# interpreter under qemu-arm (run_pytest_emulated in scripts/armhf-lib.sh).
#
#   ORLITH_ARMHF_ROOT   the armhf folder (default .armhf/root)
#   ARMHF_BUILD_DIR     the cross build (default build-armhf)
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
source "$here/lib.sh"
source "$here/armhf-lib.sh"

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" g++-arm-linux-gnueabihf qemu-user
folder="${ORLITH_ARMHF_ROOT:-$ROOT/.armhf/root}"
build_dir="${ARMHF_BUILD_DIR:-$ROOT/build-armhf}"

bash "$here/armhf-folder.sh" "$folder"
mkdir -p "$build_dir"
build "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/armhf-toolchain.cmake" -DORLITH_ARMHF_ROOT="$folder"
bash "$here/check-abi.sh" --arch arm "$build_dir/python"

echo "== the suite on the armhf interpreter under qemu-arm"
start=$SECONDS
rc=0
# The install test builds and installs natively: the native suite has it.
run_pytest_emulated "$folder" "$build_dir/python" --ignore=tests/install "$@" || rc=$?
echo "== emulated run: $((SECONDS - start)) s"
[ "$rc" -ne 0 ] || summary "test-armhf: the suite on armhf CPython $(python_version "$folder/emulated-python3") under qemu-arm"
exit "$rc"
