# ./run package [--arch amd64|armhf|both]: builds the Debian binary packages
# python3-orlith-modules (and its -dbgsym) with dpkg-buildpackage, amd64
# natively and armhf as a cross build against the armhf folder, and the test
# kit's python3-orlith-testkit (Architecture: all) with the first of them,
# and checks every .deb with lintian: no error, no warning.  Default: both.  The
# packages, .buildinfo and .changes files and build logs end up in one
# folder, named at the end.
#
#   PACKAGE_DIR         where they go (default build-package)
#   ORLITH_ARMHF_ROOT   the armhf folder (default .armhf/root)
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
source "$here/lib.sh"
source "$here/package-lib.sh"

package_arches package "$@"
tools=(dpkg-dev debhelper dh-python lintian build-essential "${BUILD_PACKAGES[@]}")
[[ " ${ARCHES[*]} " == *" armhf "* ]] && tools+=(g++-arm-linux-gnueabihf)
ensure_packages "${tools[@]}"
folder="$(realpath -m "${ORLITH_ARMHF_ROOT:-$ROOT/.armhf/root}")"

# dpkg-buildpackage writes its build trees into the source folder and the
# packages beside it: a copy of the project's files (those git tracks, and
# new ones it does not ignore) keeps both out of the work tree.
version="$(package_version)"
source_dir="$PACKAGE_DIR/orlith-modules-$version"
rm -rf "$source_dir"
mkdir -p "$source_dir"
(
  cd "$ROOT"
  git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' file; do
    if [ -e "$file" ]; then printf '%s\0' "$file"; fi # not deleted meanwhile
  done | tar --null -T - -cf -
) | tar -C "$source_dir" -xf -

jobs="$(package_jobs)"
for arch in "${ARCHES[@]}"; do
  rm -f "$PACKAGE_DIR"/*_"$arch".deb "$PACKAGE_DIR"/*_"$arch".buildinfo "$PACKAGE_DIR"/*_"$arch".changes
  # The first build makes the test kit's package too (-b), the next ones
  # only their own architecture's (-B).
  binaries=-B
  if [ "$arch" = "${ARCHES[0]}" ]; then
    binaries=-b
    rm -f "$(kit_deb_file)"
  fi
  if [ "$arch" = armhf ]; then
    bash "$here/armhf-folder.sh" "$folder"
    # -d and the armhf folder: see debian/rules.  nocheck: the package
    # build runs no tests (./run test-package proves the packages), so dh
    # need not warn that a cross build cannot run them.  CC and CXX name the
    # cross compilers to dpkg-architecture's check.
    command=(env ORLITH_ARMHF_ROOT="$folder" CC=arm-linux-gnueabihf-gcc CXX=arm-linux-gnueabihf-g++
             DEB_BUILD_OPTIONS="nocheck${DEB_BUILD_OPTIONS:+ $DEB_BUILD_OPTIONS}"
             dpkg-buildpackage "$binaries" -aarmhf -d -us -uc -J"$jobs")
  else
    command=(dpkg-buildpackage "$binaries" -us -uc -J"$jobs")
  fi
  log="$PACKAGE_DIR/build-$arch.log"
  echo "== ${command[*]} (log: $log)"
  (cd "$source_dir" && "${command[@]}") >"$log" 2>&1 || {
    cat "$log" >&2
    echo "package: the $arch build failed" >&2
    exit 1
  }
  # Both packages in one run: lintian checks the -dbgsym one's doc link
  # against the package it points to only when it sees both.
  debs=("$(deb_file "$arch")" "$(deb_file "$arch" -dbgsym)")
  [ "$binaries" = -b ] && debs+=("$(kit_deb_file)")
  echo "== lintian ${debs[*]##*/}"
  lintian --fail-on error,warning --display-info "${debs[@]}"
done

echo "== packages in $PACKAGE_DIR:"
(cd "$PACKAGE_DIR" && ls -1 ./*.deb | sed 's|^\./|   |')
