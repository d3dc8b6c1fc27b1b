# ./run check [STEP...]: the reliability checks of both modules.
#
#   refleak    every method on each of its paths a few thousand times on the
#              debug interpreter: total references and memory blocks must not
#              grow with the number of calls (checks/refleak.py)
#   lifetimes  each module loaded and dropped hundreds of times on the debug
#              interpreter, and in subinterpreters: total references, memory
#              blocks and the module's weak reference show nothing kept
#              (checks/lifetimes.py)
#   hostile    hostile but legal callers (names that unbind themselves, keyword
#              dicts emptied mid-call, lying metaclasses) on the debug
#              interpreter and with CPython 3.8's debug allocator, where a
#              freed object in use aborts instead of passing silently
#   differential  generated callers on each module and its pure-Python twin,
#              compared whole (tests/unit/test_differential_*.py): many more
#              than ./run test runs, from a random seed, with the failing
#              examples kept in CHECK_BUILD_DIR/hypothesis for the next run;
#              on the release build and on the debug interpreter
#   bad-input  property tests: arbitrary arguments and a binding that fails
#              anywhere; on the release build and on the debug interpreter,
#              whose API assertions turn a misused object into an abort
#   asan       the whole suite and the property tests on a build with
#              AddressSanitizer and UndefinedBehaviorSanitizer
#   faults     services killed, restarted and frozen under calls, the bus
#              daemon stopped (checks/test_faults.py); a Ctrl-C that waits for
#              the call in progress (checks/test_interrupts.py)
#   threads    one invoker shared by eight threads (checks/test_threads.py)
#
# No STEP runs them all. Builds go to CHECK_BUILD_DIR (default build-check/),
# one tree per variant.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/cpython-lib.sh"

STEPS=(refleak lifetimes hostile differential bad-input asan faults threads)

steps=("$@")
[ ${#steps[@]} -eq 0 ] && steps=("${STEPS[@]}")
for step in "${steps[@]}"; do
  case " ${STEPS[*]} " in
    *" $step "*) ;;
    *) echo "check: unknown step '$step' (steps: ${STEPS[*]})" >&2; exit 2 ;;
  esac
done

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${PYTEST_PACKAGES[@]}"
# The debug build of this release's own CPython (3.11 on Debian 12, 3.13 on 13).
version="$(debian_python_version)"
ensure_packages "python$version-dbg" "libpython$version-dbg" python3-hypothesis libasan8 libubsan1 binutils
DEBUG_PYTHON="/usr/bin/python$version-dbg"
DEBUG_HEADERS="/usr/include/python${version}d"
trees="${CHECK_BUILD_DIR:-$ROOT/build-check}"
mkdir -p "$trees/release" "$trees/debug" "$trees/asan"

modules_of() {
  find "$1/python" -name '*.abi3.so' | sort
}

built_release=""
release_tree() {
  if [ -z "$built_release" ]; then
    echo "== build: release"
    build "$trees/release"
    built_release=1
  fi
}

built_debug=""
debug_tree() {
  if [ -z "$built_debug" ]; then
    echo "== build: against the debug interpreter's headers"
    build "$trees/debug" -DORLITH_PYTHON_INCLUDE_DIR="$DEBUG_HEADERS"
    # A module built against the release pyconfig.h would count no
    # references: up to 3.11 the debug headers count them in _Py_RefTotal
    # inline, from 3.12 on they leave every count to Py_IncRef and Py_DecRef
    # (which no release build of the 3.8 stable ABI calls).
    local module symbols
    for module in $(modules_of "$trees/debug"); do
      # Not `nm | grep -q`: grep leaving early would kill nm with SIGPIPE,
      # which pipefail reports as a missing symbol.
      symbols="$(nm -D "$module")"
      if ! grep -q ' _Py_RefTotal$' <<<"$symbols" &&
        ! { grep -q ' U Py_IncRef$' <<<"$symbols" && grep -q ' U Py_DecRef$' <<<"$symbols"; }; then
        echo "check: $module does not count references (neither _Py_RefTotal nor Py_IncRef and" \
          "Py_DecRef): not a debug build" >&2
        return 1
      fi
    done
    built_debug=1
  fi
}

step_refleak() {
  debug_tree
  echo "== refleak"
  (cd "$ROOT" && PYTHONPATH="$trees/debug/python:$DEV_PYTHONPATH:$ROOT/tests" \
    "$DEBUG_PYTHON" checks/refleak.py)
}

step_lifetimes() {
  debug_tree
  echo "== lifetimes"
  (cd "$ROOT" && PYTHONPATH="$trees/debug/python:$DEV_PYTHONPATH:$ROOT/tests" \
    "$DEBUG_PYTHON" checks/lifetimes.py)
}

HOSTILE=(tests/unit/test_hostile_rulebroker.py tests/unit/test_hostile_sysledger.py
         tests/unit/test_rulebroker_select.py tests/unit/test_recursion.py tests/unit/test_function_objects.py
         tests/unit/test_python_semantics.py tests/unit/test_interpreter_texts.py)

step_hostile() {
  debug_tree
  echo "== hostile callers: debug interpreter"
  PYTHON="$DEBUG_PYTHON" PYTHONMALLOC=debug run_pytest "$trees/debug/python" -p no:cacheprovider -q "${HOSTILE[@]}"
  # 3.8 hands a caller's **dict to the method uncopied: where a keyword
  # value freed too early shows.
  local py38
  if ! py38="$(cpython_prefix 3.8)"; then
    echo "== SKIPPED: hostile callers on CPython 3.8: no CPython 3.8 on this machine"
    summary "SKIPPED check hostile on CPython 3.8 (its uncopied **kwargs): no CPython 3.8 (pyenv, or ORLITH_PYTHON38)"
    return 0
  fi
  release_tree
  echo "== hostile callers: CPython $(basename "$py38"), debug allocator"
  local work
  work="$(mktemp -d)"
  local rc=0
  PYTHONMALLOC=debug run_pytest_on "$py38" 3.8 "$work" "$trees/release/python" -q "${HOSTILE[@]}" || rc=$?
  rm -rf "$work"
  [ "$rc" -ne 0 ] || summary "check hostile: debug CPython $(python_version "$DEBUG_PYTHON") and CPython $(basename "$py38") (debug allocator)"
  return "$rc"
}

DIFFERENTIAL=(tests/unit/test_differential_rulebroker.py tests/unit/test_differential_sysledger.py
              tests/unit/test_known_differences.py)

step_differential() {
  release_tree
  echo "== differential: release build"
  ORLITH_DIFFERENTIAL_EXAMPLES="${ORLITH_DIFFERENTIAL_EXAMPLES:-3000}" \
    ORLITH_DIFFERENTIAL_DATABASE="$trees/hypothesis" \
    run_pytest "$trees/release/python" -p no:cacheprovider -q --hypothesis-show-statistics "${DIFFERENTIAL[@]}"
  debug_tree
  echo "== differential: debug interpreter, debug allocator"
  ORLITH_DIFFERENTIAL_EXAMPLES="${ORLITH_DIFFERENTIAL_DEBUG_EXAMPLES:-500}" \
    ORLITH_DIFFERENTIAL_DATABASE="$trees/hypothesis" PYTHON="$DEBUG_PYTHON" PYTHONMALLOC=debug \
    run_pytest "$trees/debug/python" -p no:cacheprovider -q "${DIFFERENTIAL[@]}"
}

BAD_INPUT=(checks/test_bad_input.py checks/test_bad_input_sysledger.py)

step_bad_input() {
  release_tree
  echo "== bad input: release build"
  run_pytest "$trees/release/python" -p no:cacheprovider -q "${BAD_INPUT[@]}"
  debug_tree
  echo "== bad input: debug interpreter"
  ORLITH_HYPOTHESIS_EXAMPLES="${ORLITH_HYPOTHESIS_EXAMPLES:-30}" PYTHON="$DEBUG_PYTHON" \
    run_pytest "$trees/debug/python" -p no:cacheprovider -q "${BAD_INPUT[@]}"
}

step_asan() {
  echo "== build: AddressSanitizer and UndefinedBehaviorSanitizer"
  local flags="-fsanitize=address,undefined -fno-omit-frame-pointer"
  build "$trees/asan" "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=address,undefined"
  local asan ubsan reports
  asan="$(readlink -f "$(g++ -print-file-name=libasan.so)")"
  ubsan="$(readlink -f "$(g++ -print-file-name=libubsan.so)")"
  reports="$trees/asan-reports"
  rm -rf "$reports"
  mkdir -p "$reports"
  echo "== asan: the suite and the property tests"
  # The runtime goes into the interpreter and, through the environment, into
  # every process the tests start (dbus-daemon, services, subprocesses that
  # import the modules, which could not load without it). Reports go to
  # files, so that one from a service whose stderr a test swallows is seen
  # too. The interpreter's own leaks at exit are not ours to judge.
  # ASan's frames are several times a plain build's, and from 3.12 on the
  # interpreter stops C recursion at a depth made for plain frames: methods
  # that call each other without end would overflow the stack first
  # (tests/unit/test_recursion.py on 3.13). Four times the room, for this
  # run and what it starts.
  local rc=0 stack
  stack="$(ulimit -s)"
  (
    [ "$stack" = unlimited ] || ulimit -s $((stack * 4))
    LD_PRELOAD="$asan $ubsan" PYTHONMALLOC=malloc ORLITH_HYPOTHESIS_EXAMPLES="${ORLITH_HYPOTHESIS_EXAMPLES:-50}" \
      ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:log_path=$reports/asan" \
      UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan" \
      run_pytest "$trees/asan/python" -p no:cacheprovider -q tests/unit tests/bus "${BAD_INPUT[@]}"
  ) || rc=$?
  if [ -n "$(ls -A "$reports")" ]; then
    echo "check: sanitizer reports:" >&2
    local report
    for report in "$reports"/*; do
      echo "---- $report" >&2
      cat "$report" >&2
    done
    return 1
  fi
  return "$rc"
}

step_faults() {
  release_tree
  echo "== faults on real buses"
  run_pytest "$trees/release/python" -p no:cacheprovider -q -s checks/test_faults.py checks/test_interrupts.py
}

step_threads() {
  release_tree
  echo "== threads on real buses"
  run_pytest "$trees/release/python" -p no:cacheprovider -q -s checks/test_threads.py
}

started=$SECONDS
for step in "${steps[@]}"; do
  begun=$SECONDS
  "step_${step//-/_}"
  echo "== $step: passed in $((SECONDS - begun)) s"
done
echo "== check: ${steps[*]}: passed in $((SECONDS - started)) s"
