# Shared by the scripts of ./run: package installs, builds, paths.
# Sourced, not run.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Debian's interpreter: it has the D-Bus binding, the first python3 on PATH may not.
PYTHON="${ORLITH_PYTHON:-/usr/bin/python3}"

# ensure_packages PKG...: installs the Debian packages that are missing.
ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "== installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "need root to install ${missing[*]} (or install them yourself)" >&2
    return 1
  fi
  if [ -z "${ORLITH_APT_UPDATED:-}" ]; then
    apt-get update -qq
    export ORLITH_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# require_binding COMMAND: $PYTHON must import the D-Bus binding, or COMMAND
# stops at once, naming the interpreter that lacks it and one that has it
# (pyenv's, say, have none; Debian's has python3-dbus).
require_binding() {
  local error
  error="$("$PYTHON" -c 'import dbus' 2>&1 >/dev/null)" && return 0
  echo "$1: $PYTHON${ORLITH_PYTHON:+ (ORLITH_PYTHON)} has no D-Bus binding: ${error##*$'\n'}" >&2
  if [ "$PYTHON" != /usr/bin/python3 ] && /usr/bin/python3 -c 'import dbus' 2>/dev/null; then
    echo "$1: /usr/bin/python3 has it: leave ORLITH_PYTHON unset, or name an interpreter that imports dbus" >&2
  else
    echo "$1: install Debian's python3-dbus, and use /usr/bin/python3" >&2
  fi
  return 1
}

# What building and testing natively needs (mypy: the stubs are proved with
# Debian's own, in the build tree, an install and the package).
BUILD_PACKAGES=(cmake make g++ python3 libpython3-dev python3-dbus)
TEST_PACKAGES=(python3-pytest python3-hypothesis python3-gi python3-dbusmock dbus-daemon dbus-bin systemd mypy)
# What the demo and the sandbox run: the daemon, hostnamed (in systemd), and
# GLib's main loop for the services.
BUS_PACKAGES=(python3-gi dbus-daemon systemd)

# cpus: the CPUs this process may use (its affinity, as taskset or a
# container sets it; not the machine's count), the one default of every step
# that runs in parallel.  nproc alone would also follow OpenMP's variables.
cpus() {
  env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc
}

# build_jobs: the jobs of a build, CMAKE_BUILD_PARALLEL_LEVEL when set
# (CMake's own variable), else cpus.
build_jobs() {
  echo "${CMAKE_BUILD_PARALLEL_LEVEL:-$(cpus)}"
}

# build [--source TREE] DIR [CMAKE_ARGS...]: configures and builds the modules
# into DIR/python, from this checkout or from TREE (another state of the
# sources, e.g. a snapshot to compare benchmarks before and after a change).
build() {
  local source="$ROOT"
  if [ "${1:-}" = "--source" ]; then
    source="$2"
    shift 2
  fi
  local dir="$1"
  shift
  mkdir -p "$dir"
  cmake -S "$source" -B "$dir" -DPython3_EXECUTABLE="$PYTHON" "$@" >"$dir/configure.log" 2>&1 || {
    cat "$dir/configure.log" >&2
    return 1
  }
  cmake --build "$dir" -j"$(build_jobs)" -- --no-print-directory
}

# built_tree: prints the tree of built modules for the demo and the sandbox:
# ORLITH_PYTHON_TREE if it names one, else a quiet build into BUILD_DIR
# (default build/) whose output goes to its build.log, shown only if it fails.
built_tree() {
  if [ -n "${ORLITH_PYTHON_TREE:-}" ]; then
    echo "$ORLITH_PYTHON_TREE"
    return 0
  fi
  local dir="${BUILD_DIR:-$ROOT/build}"
  echo "== building in $dir" >&2
  mkdir -p "$dir"
  build "$dir" >"$dir/build.log" 2>&1 || {
    cat "$dir/build.log" >&2
    return 1
  }
  echo "$dir/python"
}

# What the tests, checks, benchmarks and demo import besides the built
# modules: the test kit (the private buses and services, the fake binding),
# and its startup folder, whose sitecustomize gives every interpreter the
# kit's framework stand-ins behind the agent's framework.
DEV_PYTHONPATH="$ROOT/testkit/orlith_testkit/framework/startup:$ROOT/testkit"

# summary TEXT: one line for the summary .ci/run prints last (the file
# ORLITH_SUMMARY names, when it names one): interpreters tested, steps
# skipped and why.
summary() {
  if [ -n "${ORLITH_SUMMARY:-}" ]; then
    printf '%s\n' "$*" >>"$ORLITH_SUMMARY"
  fi
}

# debian_python_version: X.Y of this machine's Debian python3 (3.11 on Debian
# 12, 3.13 on 13), which the names of its packages carry (python3.X-dbg, the
# armhf interpreter's); installs python3 where it is missing.
debian_python_version() {
  ensure_packages python3 >&2 || return
  /usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])'
}

# python_version COMMAND...: the version of the CPython that COMMAND (an
# interpreter, or a command that runs one) starts, e.g. 3.11.2.
python_version() {
  "$@" -c 'import platform; print(platform.python_version())'
}

# run_pytest PYTHON_TREE [PYTEST_ARGS...]: the suite against one build;
# "no tests ran" is a failure too.
run_pytest() {
  local tree="$1"
  shift
  local rc=0
  (cd "$ROOT" && PYTHONPATH="$tree:$DEV_PYTHONPATH${PYTHONPATH:+:$PYTHONPATH}" \
    "$PYTHON" -m pytest "$@") || rc=$?
  if [ "$rc" -eq 5 ]; then
    echo "pytest collected no tests" >&2
  fi
  return "$rc"
}
