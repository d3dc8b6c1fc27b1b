# ./run bench [--quick] [--json PATH] [--skip PART,...] [--compare OLD.json]:
# release build of its own, then the benchmarks (bench/run.py). Figures are
# reported, never asserted: only a broken benchmark fails.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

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
PYTHONPATH="$build_dir/python:$DEV_PYTHONPATH:$ROOT/bench:$ROOT/tests" \
  "$PYTHON" "$ROOT/bench/run.py" --marks "$marks" "${args[@]}"
