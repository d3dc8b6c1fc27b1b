# ./run bench [--quick] [--json PATH] [--skip PART,...] [--compare OLD.json]:
# release build of its own, then the benchmarks (bench/run.py) on Debian's
# interpreter, and their own-work part once more on CPython 3.8, the hosts'
# version (pyenv's, with the fake binding; the end-to-end part needs the real
# binding, which only Debian's interpreter has). The 3.8 figures go to
# PATH with -py38 before .json, and --compare reads OLD's -py38 twin where
# there is one. Figures are reported, never asserted: only a broken
# benchmark fails.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/cpython-lib.sh"

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" valgrind
build_dir="${BENCH_BUILD_DIR:-$ROOT/build-bench}"
# Another tree to build (a snapshot), for comparing two states of the sources.
source_dir="${BENCH_SOURCE_DIR:-$ROOT}"
mkdir -p "$build_dir"
build --source "$source_dir" "$build_dir" -DCMAKE_BUILD_TYPE=Release >"$build_dir/build.log" 2>&1 || {
  cat "$build_dir/build.log" >&2
  echo "bench: the release build failed (log: $build_dir/build.log)" >&2
  exit 1
}
# The marks that bracket each counted loop under callgrind (client requests).
marks="$build_dir/cgmarks.so"
if [ ! -f "$marks" ] || [ "$ROOT/bench/cgmarks.cpp" -nt "$marks" ]; then
  g++ -O2 -shared -fPIC -o "$marks" "$ROOT/bench/cgmarks.cpp"
fi

args=("$@")
case " ${args[*]} " in
  *" --json "*) ;;
  *) args+=(--json "$build_dir/bench-results/$(date +%Y%m%d-%H%M%S).json") ;;
esac
cd "$ROOT/bench"
bench_path="$build_dir/python:$DEV_PYTHONPATH:$ROOT/bench:$ROOT/tests"
PYTHONPATH="$bench_path" "$PYTHON" "$ROOT/bench/run.py" --marks "$marks" "${args[@]}"

if ! py38="$(cpython_prefix 3.8)"; then
  echo "== SKIPPED: the own-work benchmarks on CPython 3.8: no CPython 3.8 on this machine"
  summary "SKIPPED bench's own-work part on CPython 3.8: no CPython 3.8 (pyenv, or ORLITH_PYTHON38)"
  exit 0
fi
# The same options, with the figures in files of their own.
args38=() skip="e2e"
while [ ${#args[@]} -gt 0 ]; do
  case "${args[0]}" in
    --json) args38+=(--json "${args[1]%.json}-py38.json"); args=("${args[@]:2}") ;;
    --compare)
      old="${args[1]%.json}-py38.json"
      [ -f "$old" ] && args38+=(--compare "$old")
      args=("${args[@]:2}") ;;
    --skip) skip="$skip,${args[1]}"; args=("${args[@]:2}") ;;
    *) args38+=("${args[0]}"); args=("${args[@]:1}") ;;
  esac
done
echo "== the own-work benchmarks on CPython $(basename "$py38")"
PYTHONPATH="$bench_path" "$py38/bin/python3.8" "$ROOT/bench/run.py" --marks "$marks" --skip "$skip" "${args38[@]}"
