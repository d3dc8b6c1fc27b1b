# ./run test-package [--arch amd64|armhf|both] [--release RELEASE|all]:
# proves that the packages ./run package left in PACKAGE_DIR work where they
# install, with nothing installed into this machine's /usr.
#
# Without --release, for each architecture (default both):
#   - scripts/check-abi.sh on the packaged modules, which Debian's build
#     flags built, not the project's;
#   - tests/package on the .deb and the test kit's: files, control fields,
#     debug package, the kit's entry point;
#   - the unit and real-bus suites (amd64: and the kit's own) against the
#     package and the test kit unpacked with dpkg-deb -x: into a temporary
#     root for amd64, into a copy of the armhf folder for armhf, on whose
#     interpreter they run under qemu-arm.  No build tree and nothing of the
#     checkout's kit is on the path, and the run stops at once unless it
#     imports the unpacked ones (ORLITH_EXPECT_MODULES_IN, ORLITH_EXPECT_KIT_IN).
#
# With --release bookworm, trixie, sid or all, instead: on a root of that
# Debian release (./run root, scripts/roots-lib.sh), fresh for the run, for
# each architecture: the package installed with apt, which resolves its
# Depends there; the unit and real-bus suites against the installed modules;
# the package removed, and none of its files left.
#   amd64: chrooted in the root, where apt-get installs and removes it as on
#     a host (scripts/root-proof.sh), the buses and hostnamed the root's own;
#   armhf: the kernel cannot run armhf programs (no binfmt_misc), so apt
#     (the machine's, on the root's database) resolves for armhf, the
#     dependencies are unpacked without maintainer scripts, the package goes
#     in and out with dpkg --root (it has no scripts), and only the
#     interpreter runs, under qemu-arm; the buses and services are this
#     machine's, as for ./run test-armhf.
# The last lines sum up each root: CPython, what apt pulled in, the suites'
# counts, the time.
#
#   PACKAGE_DIR         the packages (default build-package)
#   ORLITH_ARMHF_ROOT   the armhf folder (default .armhf/root), copied, not changed
#   ORLITH_ROOTS_DIR    the roots (default build-roots), see ./run root
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
source "$here/lib.sh"
source "$here/armhf-lib.sh"
source "$here/package-lib.sh"
source "$here/roots-lib.sh"

releases=() args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --release)
      [ $# -ge 2 ] || { echo "usage: ./run test-package [--arch amd64|armhf|both] [--release RELEASE|all]" >&2; exit 2; }
      if [ "$2" = all ]; then releases=("${RELEASES[@]}"); else check_release "$2"; releases+=("$2"); fi
      shift 2
      ;;
    *) args+=("$1"); shift ;;
  esac
done
package_arches test-package "${args[@]}"
if [ ${#releases[@]} -gt 0 ]; then
  exec bash "$here/test-package-roots.sh" "${ARCHES[*]}" "${releases[@]}"
fi
ensure_packages dpkg-dev binutils python3-dbus "${TEST_PACKAGES[@]}"
folder="$(realpath -m "${ORLITH_ARMHF_ROOT:-$ROOT/.armhf/root}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
[ -f "$(kit_deb_file)" ] || { echo "test-package: no $(kit_deb_file) (./run package makes it)" >&2; exit 1; }

for arch in "${ARCHES[@]}"; do
  deb="$(deb_file "$arch")"
  if [ ! -f "$deb" ]; then
    echo "test-package: no $deb (./run package --arch $arch makes it)" >&2
    exit 1
  fi
  root="$work/$arch"
  if [ "$arch" = armhf ]; then
    bash "$here/armhf-folder.sh" "$folder"
    cp -a "$folder" "$root"
    write_emulated_launcher "$root/emulated-python3" "$root"
  else
    mkdir "$root"
  fi
  dpkg-deb -x "$deb" "$root"
  dpkg-deb -x "$(kit_deb_file)" "$root"
  tree="$root/usr/lib/python3/dist-packages"

  echo "== $arch: the packaged modules' binaries"
  # The package alone: the armhf folder has extension modules of its own.
  alone="$work/$arch-package/usr/lib/python3/dist-packages"
  dpkg-deb -x "$deb" "$work/$arch-package"
  if [ "$arch" = armhf ]; then
    bash "$here/check-abi.sh" --arch arm "$alone"
    while read -r so; do
      echo "   ${so#"$alone"/}: $(readelf -A "$so" | grep -E 'Tag_ABI_VFP_args')"
    done < <(find "$alone" -name '*.so' | sort)
  else
    bash "$here/check-abi.sh" --arch x86_64 "$alone"
  fi

  echo "== $arch: the package's files, control fields and debug package"
  ORLITH_DEB="$deb" ORLITH_KIT_DEB="$(kit_deb_file)" run_pytest "$tree" tests/package

  echo "== $arch: the unit and real-bus suites against the unpacked modules and test kit"
  # The unpacked kit's startup folder instead of the checkout's kit.
  if [ "$arch" = armhf ]; then
    DEV_PYTHONPATH="$tree/orlith_testkit/framework/startup" ORLITH_EXPECT_MODULES_IN="$tree" \
      ORLITH_EXPECT_KIT_IN="$tree" run_pytest_emulated "$root" "$tree" tests/unit tests/bus
  else
    DEV_PYTHONPATH="$tree/orlith_testkit/framework/startup" ORLITH_EXPECT_MODULES_IN="$tree" \
      ORLITH_EXPECT_KIT_IN="$tree" run_pytest "$tree" tests/unit tests/bus tests/kit
  fi
done
