# scripts/check-abi.sh --arch arm|x86_64 TREE: checks every extension module
# under TREE (a build's python folder) for what lets one binary load on
# CPython 3.8 and later, on the machines of manylinux_2_28:
#   - the machine: 32-bit ARM passing floats in VFP registers, or x86-64;
#   - named *.abi3.so and exporting nothing but its PyInit_<name>;
#   - every interpreter symbol it imports is in CPython 3.8's stable ABI
#     (scripts/stable-abi-3.8.names, from CPython's own table of it; the
#     3.11 headers let a few 3.9 to 3.13 names through even under
#     Py_LIMITED_API=0x03080000), so no CPython 3.8 is needed, or is one
#     of the few of 3.9's, 3.10's and 3.12's it links weakly and uses only
#     from those versions on;
#   - no library needed beyond the C runtime, in particular no libstdc++
#     and no libpython, and no symbol version above GLIBC_2.28,
#     GLIBCXX_3.4.25, CXXABI_1.3.11 or GCC_7.0.0.
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
source "$here/lib.sh"

usage() { echo "usage: check-abi.sh --arch arm|x86_64 TREE" >&2; exit 2; }
[ $# -eq 3 ] && [ "$1" = "--arch" ] || usage
arch="$2"
tree="$3"
case "$arch" in arm | x86_64) ;; *) usage ;; esac

mapfile -t modules < <(find "$tree" -name '*.so' -type f | sort)
if [ ${#modules[@]} -eq 0 ]; then
  echo "check-abi: no extension modules under $tree" >&2
  exit 1
fi

names="$(mktemp)"
trap 'rm -f "$names"' EXIT
grep -v '^#' "$here/stable-abi-3.8.names" >"$names"

# Versions this far and no further (manylinux_2_28).
declare -A LIMIT=([GLIBC]=2.28 [GLIBCXX]=3.4.25 [CXXABI]=1.3.11 [GCC]=7.0.0)
# The C runtime's own libraries; everything else, libstdc++ included, is out.
# The dynamic loader is part of the C runtime too: it provides
# __tls_get_addr, which thread-local variables need.
ALLOWED_NEEDED=" libc.so.6 libm.so.6 libgcc_s.so.1 libpthread.so.0 libdl.so.2 librt.so.1 ld-linux-x86-64.so.2 ld-linux-armhf.so.3 ld-linux.so.3 "
# Weak references every shared object of GCC carries, resolved or not.
WEAK_RUNTIME=" __cxa_finalize __gmon_start__ _ITM_registerTMCloneTable _ITM_deregisterTMCloneTable "
# Functions the modules link weakly, each used only from the version on
# whose stable ABI has it, chosen at import by the running version: a
# strong reference would not load on 3.8, which lacks some of them (or has
# them as macros only), and 3.8's stable ABI promises none of them.
# From 3.9 (src/common/recursion.h):
WEAK_FROM_3_9=" Py_EnterRecursiveCall Py_LeaveRecursiveCall "
# From 3.10 (src/common/shortcuts.cpp, on 3.11 only):
WEAK_FROM_3_10=" PyObject_GenericGetDict "
# From 3.12 (src/common/vectorcall.h):
WEAK_FROM_3_12=" PyObject_Vectorcall PyObject_VectorcallMethod "
WEAK_LATER="$WEAK_FROM_3_9$WEAK_FROM_3_10$WEAK_FROM_3_12"

failures=0
fail() {
  echo "FAIL $rel: $*"
  failures=$((failures + 1))
}
declare -A maxima=()

for so in "${modules[@]}"; do
  rel="${so#"$tree"/}"
  before=$failures
  file="$(basename "$so")"
  module="${file%%.*}"
  [[ "$file" == "$module.abi3.so" ]] || fail "not named $module.abi3.so"

  header="$(readelf -h "$so")"
  if [ "$arch" = arm ]; then
    grep -Eq 'Class: +ELF32' <<<"$header" && grep -Eq 'Machine: +ARM' <<<"$header" || fail "not 32-bit ARM"
    grep -Eq 'Flags:.*hard-float ABI' <<<"$header" || fail "ELF flags lack the hard-float ABI"
    readelf -A "$so" | grep -Eq 'Tag_ABI_VFP_args: VFP registers' || fail "floats not passed in VFP registers (Tag_ABI_VFP_args)"
  else
    grep -Eq 'Class: +ELF64' <<<"$header" && grep -Eq 'Machine: +Advanced Micro Devices X86-64' <<<"$header" || fail "not x86-64"
  fi

  symbols="$(readelf --dyn-syms -W "$so" | awk '$1 ~ /^[0-9]+:$/ && $8 != "" && $4 != "SECTION" && $4 != "FILE"')"
  exports="$(awk '$7 != "UND" && $5 != "LOCAL" {print $8}' <<<"$symbols" | sort -u)"
  [ "$exports" = "PyInit_$module" ] || fail "exports $(tr '\n' ' ' <<<"$exports")instead of PyInit_$module alone"

  # Unversioned imports are the interpreter's: no libpython is linked.
  interpreter=0
  while read -r bind name; do
    [ -n "$name" ] || continue
    case "$name" in
      *@*)
        version="${name#*@}"
        version="${version%% *}"
        [[ "$version" =~ ^(GLIBC|GLIBCXX|CXXABI|GCC)_ ]] || fail "imports $name from an unknown library version"
        ;;
      *)
        if [ "$bind" = WEAK ] && [[ "$WEAK_RUNTIME" == *" $name "* ]]; then
          continue
        fi
        interpreter=$((interpreter + 1))
        if [[ "$WEAK_LATER" == *" $name "* ]]; then
          [ "$bind" = WEAK ] || fail "imports $name (stable ABI from a later version) strongly: 3.8 would not load it"
        elif ! grep -qxF "$name" "$names"; then
          fail "imports $name, which is not in CPython 3.8's stable ABI"
        fi
        ;;
    esac
  done < <(awk '$7 == "UND" {print $5, $8}' <<<"$symbols")

  needed="$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"
  for lib in $needed; do
    [[ "$ALLOWED_NEEDED" == *" $lib "* ]] || fail "needs $lib"
  done

  while read -r version; do
    [ -n "$version" ] || continue
    kind="${version%%_*}"
    number="${version#*_}"
    [ -n "${LIMIT[$kind]:-}" ] || continue
    if [ "$(printf '%s\n%s\n' "$number" "${LIMIT[$kind]}" | sort -V | tail -1)" != "${LIMIT[$kind]}" ]; then
      fail "needs $version, above ${kind}_${LIMIT[$kind]}"
    fi
    if [ -z "${maxima[$kind]:-}" ] || [ "$(printf '%s\n%s\n' "$number" "${maxima[$kind]}" | sort -V | tail -1)" = "$number" ]; then
      maxima[$kind]="$number"
    fi
  done < <(readelf -V -W "$so" | sed -n 's/.*Name: \([A-Z]*_[0-9.]*\) .*/\1/p' | sort -u)

  if [ $failures -eq $before ]; then
    echo "ok   $rel: $arch, exports PyInit_$module only, $interpreter interpreter imports all in 3.8's stable ABI (or a later one's, weakly), needs: $(echo ${needed:-nothing})"
  fi
done

summary=""
for kind in GLIBC GLIBCXX CXXABI GCC; do
  summary+=" $kind ${maxima[$kind]:-none}"
done
echo "== highest symbol versions needed ($arch):$summary"
if [ $failures -gt 0 ]; then
  echo "check-abi: $failures problem(s) in ${#modules[@]} module(s) under $tree" >&2
  exit 1
fi
echo "== check-abi: ${#modules[@]} module(s) under $tree pass"
