# The Debian binary packages: which architectures a command was asked for,
# where the packages go, their file names.  Sourced after lib.sh, not run.

PACKAGE_DIR="$(realpath -m "${PACKAGE_DIR:-$ROOT/build-package}")"
PACKAGE_NAME=python3-orlith-modules
# The test kit's package, Architecture: all, built with the first architecture.
KIT_PACKAGE_NAME=python3-orlith-testkit

# package_arches COMMAND [--arch amd64|armhf|both]: sets ARCHES to the
# architectures named (default both); COMMAND names ./run's command in the
# usage message.
package_arches() {
  local command="$1" arch=both
  shift
  if [ $# -eq 2 ] && [ "$1" = --arch ]; then
    arch="$2"
  elif [ $# -ne 0 ]; then
    arch=""
  fi
  case "$arch" in
    amd64 | armhf) ARCHES=("$arch") ;;
    both) ARCHES=(amd64 armhf) ;;
    *)
      echo "usage: ./run $command [--arch amd64|armhf|both]" >&2
      return 2
      ;;
  esac
  # amd64 is the native build; armhf the cross build from it.
  if [ "$(dpkg --print-architecture)" != amd64 ]; then
    echo "$command: needs an amd64 machine, this one is $(dpkg --print-architecture)" >&2
    return 1
  fi
}

# package_version: the version of debian/changelog's latest entry.
package_version() {
  dpkg-parsechangelog -l "$ROOT/debian/changelog" -S Version
}

# deb_file ARCH [-dbgsym]: where ./run package puts the package (or its
# debug package) for ARCH.
deb_file() {
  echo "$PACKAGE_DIR/$PACKAGE_NAME${2:-}_$(package_version)_$1.deb"
}

# package_jobs: the jobs of the package build, parallel=N of
# DEB_BUILD_OPTIONS when it gives one (Debian's own variable), else
# build_jobs; dpkg-buildpackage alone would count the machine's CPUs.
package_jobs() {
  local option
  for option in ${DEB_BUILD_OPTIONS:-}; do
    if [[ "$option" == parallel=* ]]; then
      echo "${option#parallel=}"
      return 0
    fi
  done
  build_jobs
}

# kit_deb_file: where ./run package puts the test kit's package.
kit_deb_file() {
  echo "$PACKAGE_DIR/${KIT_PACKAGE_NAME}_$(package_version)_all.deb"
}
