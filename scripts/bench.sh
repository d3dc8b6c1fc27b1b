# ./run bench [--quick] [--json PATH] [--skip PART,...] [--compare OLD.json] [--on NAME,...]
# ./run bench --profile CASE [--quick] [--on NAME,...]
#
# A release build of its own (with symbols, which leave the code as it is),
# then the benchmarks (bench/run.py) on each CPython found, by NAME:
#   debian          Debian's interpreter ($PYTHON): every part, end to end
#                   included (the only one with the real binding);
#   py38 ... py313  pyenv's (cpython_prefix), the own-work parts;
#   trixie, sid     the python3 of those releases' roots (./run root RELEASE
#                   --pytest, made if missing; ORLITH_BENCH_ROOTS names
#                   others, "none" leaves them out), chrooted, under this
#                   machine's valgrind; a root whose python3 is the
#                   machine's own version is left out.
# --quick (CI's form) runs on debian and py38 only; --on NAME,... on those
# named.  What is missing is named and skipped.  debian's figures go to
# PATH, every other's to PATH with -NAME before .json, and --compare OLD
# reads OLD's file of the same NAME; the last table puts every
# interpreter's ratios side by side (bench/overview.py).
#
# --profile CASE: instead, where CASE's instructions go (a case's name, or
# a part of it that names one case) on each interpreter (bench/breakdown.py).
#
# Figures are reported, never asserted: only a broken benchmark fails.
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
source "$here/lib.sh"
source "$here/cpython-lib.sh"
source "$here/roots-lib.sh"

# The options this script reads; the others go to run.py as they are.
quick="" json="" compare="" only="" profile="" skip="" passed=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1; passed+=("$1"); shift ;;
    --json) json="$(realpath -m "$2")"; shift 2 ;;
    --compare) compare="$(realpath "$2")"; shift 2 ;;
    --on) only=",$2,"; shift 2 ;;
    --profile) profile="$2"; shift 2 ;;
    --skip) skip="$2"; shift 2 ;;
    *) passed+=("$1"); shift ;;
  esac
done

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" valgrind
build_dir="$(realpath -m "${BENCH_BUILD_DIR:-$ROOT/build-bench}")"
# Another tree to build (a snapshot), for comparing two states of the sources.
source_dir="${BENCH_SOURCE_DIR:-$ROOT}"
mkdir -p "$build_dir"
build --source "$source_dir" "$build_dir" -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_CXX_FLAGS_RELEASE=-O3 -DNDEBUG -g" >"$build_dir/build.log" 2>&1 || {
  cat "$build_dir/build.log" >&2
  echo "bench: the release build failed (log: $build_dir/build.log)" >&2
  exit 1
}
# The marks that bracket each counted loop under callgrind (client requests).
marks="$build_dir/cgmarks.so"
if [ ! -f "$marks" ] || [ "$ROOT/bench/cgmarks.cpp" -nt "$marks" ]; then
  g++ -O2 -shared -fPIC -o "$marks" "$ROOT/bench/cgmarks.cpp"
fi
[ -n "$json" ] || json="$build_dir/bench-results/$(date +%Y%m%d-%H%M%S).json"
mkdir -p "$(dirname "$json")"
bench_path="$build_dir/python:$DEV_PYTHONPATH:$ROOT/bench:$ROOT/tests"

work="$(mktemp -d)"
layer=""
trap 'rm -rf "$work" ${layer:+"$layer"}' EXIT

# wanted NAME: whether NAME is to be run.
wanted() {
  if [ -n "$only" ]; then
    [[ "$only" == *",$1,"* ]]
  elif [ -n "$quick" ]; then
    [ "$1" = debian ] || [ "$1" = py38 ]
  else
    return 0
  fi
}

# This machine's valgrind inside a root: its launcher copied into a folder
# bound there, its tools' folder bound at its own path.  Prints the
# launcher; fails when there is none to take.
root_valgrind() {
  local launcher tools
  launcher="$(command -v valgrind)" || return 1
  # Debian's valgrind is a shell wrapper around valgrind.bin.
  [ -x "$launcher.bin" ] && launcher="$launcher.bin"
  for tools in /usr/libexec/valgrind /usr/lib/x86_64-linux-gnu/valgrind /usr/lib/valgrind; do
    [ -x "$tools/callgrind-amd64-linux" ] && break
  done
  [ -x "$tools/callgrind-amd64-linux" ] || return 1
  mkdir -p "$work/valgrind"
  cp "$launcher" "$work/valgrind/valgrind"
  echo "$tools"
}

ran=() skipped=() failed=()
# bench_on NAME LABEL COMMAND...: run.py by COMMAND (an interpreter, or one
# that starts it), with this run's options and NAME's figures.
bench_on() {
  local name="$1" label="$2" out="$json" args=("${passed[@]}")
  shift 2
  local parts="$skip"
  if [ "$name" != debian ]; then
    out="${json%.json}-$name.json"
    parts="e2e${skip:+,$skip}"
  fi
  [ -n "$parts" ] && args+=(--skip "$parts")
  if [ -n "$profile" ]; then
    args=(--profile "$profile" "${passed[@]}")
  else
    args+=(--json "$out")
    if [ -n "$compare" ]; then
      local old="$compare"
      [ "$name" = debian ] || old="${compare%.json}-$name.json"
      [ -f "$old" ] && args+=(--compare "$old")
    fi
  fi
  echo "== $label"
  local rc=0
  "$@" "$ROOT/bench/run.py" --marks "$marks" "${args[@]}" || rc=$?
  if [ "$rc" -eq 0 ]; then
    ran+=("$label")
    [ -n "$profile" ] || figures+=("$name=$out")
  else
    failed+=("$label")
  fi
}

figures=()
cd "$ROOT/bench"
if wanted debian; then
  bench_on debian "Debian's CPython $(python_version "$PYTHON") ($PYTHON)" \
    env PYTHONPATH="$bench_path" "$PYTHON"
fi

for version in 3.8 3.9 3.10 3.11 3.12 3.13; do
  name="py${version//./}"
  wanted "$name" || continue
  if ! prefix="$(cpython_prefix "$version")"; then
    echo "== SKIPPED: no CPython $version of pyenv's on this machine"
    skipped+=("$name: no CPython $version of pyenv's (or ORLITH_PYTHON38) on this machine")
    continue
  fi
  bench_on "$name" "CPython $(basename "$prefix") ($prefix)" \
    env PYTHONPATH="$bench_path" "$prefix/bin/python$version"
done

read -r -a releases <<<"${ORLITH_BENCH_ROOTS:-trixie sid}"
[ "${releases[*]}" = none ] && releases=()
own_version="$(python_version "$PYTHON")"
tools=""
for release in "${releases[@]}"; do
  check_release "$release"
  wanted "$release" || continue
  if [ "$(id -u)" -ne 0 ]; then
    echo "== SKIPPED: the $release root: making and entering it needs root"
    skipped+=("$release: the root's CPython: making and entering it needs root")
    continue
  fi
  if [ -z "$tools" ] && ! tools="$(root_valgrind)"; then
    echo "== SKIPPED: the release roots: no valgrind of this machine's to run in them"
    skipped+=("the release roots: no valgrind of this machine's to run in them")
    break
  fi
  make_root "$release" amd64 pytest
  root="$(root_folder "$release" amd64 pytest)"
  binds=(--bind "$ROOT" --bind "$tools" --bind "$work/valgrind")
  [[ "$build_dir/" == "$ROOT/"* ]] || binds+=(--bind "$build_dir")
  [ -z "$compare" ] || binds+=(--bind "$(dirname "$compare")")
  # Last, so that it stays writable inside a folder bound read-only before.
  binds+=(--bind-rw "$(dirname "$json")")
  layer="$(mktemp -d "$ROOTS_DIR/.layer-XXXXXX")"
  version="$(python_version in_root "$layer" --layer "$root" "${binds[@]}" -- python3)"
  rm -rf "$layer"
  if [ "$version" = "$own_version" ]; then
    echo "== SKIPPED: the $release root's CPython $version: the machine's own version"
    skipped+=("$release: its CPython $version is the machine's own version")
    continue
  fi
  layer="$(mktemp -d "$ROOTS_DIR/.layer-XXXXXX")"
  bench_on "$release" "CPython $version ($release root)" \
    in_root "$layer" --layer "$root" "${binds[@]}" -- PYTHONPATH="$bench_path" \
    PYTHONPYCACHEPREFIX=/tmp/pycache ORLITH_BENCH_VALGRIND="$work/valgrind/valgrind" python3
  rm -rf "$layer"
  layer=""
done

if [ ${#figures[@]} -gt 1 ]; then
  echo
  "$PYTHON" "$ROOT/bench/overview.py" "${figures[@]}"
fi
echo
what="bench"
[ -n "$profile" ] && what="bench --profile"
echo "== $what: ran on ${#ran[@]}: $(IFS=,; echo "${ran[*]:-none}" | sed 's/,/, /g')"
summary "$what on ${#ran[@]}: $(IFS=,; echo "${ran[*]:-none}" | sed 's/,/, /g')"
for reason in "${skipped[@]}"; do
  echo "   SKIPPED: $reason"
  summary "SKIPPED $what: $reason"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "   FAILED on: ${failed[*]}" >&2
  summary "FAILED $what on: ${failed[*]}"
  exit 1
fi
