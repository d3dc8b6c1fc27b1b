# Finding other CPython versions on this machine (pyenv's, where present).
# Sourced, not run.  Nothing here installs them: callers skip what is missing.
#
#   ORLITH_PYTHON38   a CPython 3.8 interpreter (PREFIX/bin/python3.8, with its
#                     headers in PREFIX/include/python3.8), found before pyenv's

# cpython_prefix X.Y: prints the prefix of the newest CPython X.Y.N found, or
# fails.  Only plain release folders count: "3.13.0t" (free-threaded) and
# "-dev" builds have no stable ABI to test against.
cpython_prefix() {
  local version="$1" roots=() root dir found
  if [ "$version" = 3.8 ] && [ -n "${ORLITH_PYTHON38:-}" ]; then
    dir="$(dirname "$(dirname "$(realpath "$ORLITH_PYTHON38")")")"
    if [ -x "$dir/bin/python3.8" ] && [ -f "$dir/include/python3.8/Python.h" ]; then
      echo "$dir"
      return 0
    fi
    echo "ORLITH_PYTHON38=$ORLITH_PYTHON38 is no CPython 3.8 with its headers in $dir/include/python3.8" >&2
    return 1
  fi
  # Where pyenv itself looks: a HOME elsewhere hides this machine's.
  [ -n "${PYENV_ROOT:-}" ] && roots+=("$PYENV_ROOT")
  command -v pyenv >/dev/null 2>&1 && roots+=("$(pyenv root 2>/dev/null)")
  [ -n "${HOME:-}" ] && roots+=("$HOME/.pyenv")
  for root in "${roots[@]}"; do
    found=()
    for dir in "$root/versions/$version".*; do
      [[ "$(basename "$dir")" =~ ^${version//./\\.}\.[0-9]+$ ]] || continue
      [ -x "$dir/bin/python$version" ] && [ -f "$dir/include/python$version/Python.h" ] && found+=("$dir")
    done
    if [ ${#found[@]} -gt 0 ]; then
      printf '%s\n' "${found[@]}" | sort -V | tail -1
      return 0
    fi
  done
  return 1
}

# Debian's pytest and hypothesis are pure Python; other interpreters get them
# from a folder of just these packages, since dist-packages also holds
# binaries built for Debian's own CPython only. exceptiongroup and tomli
# stand in for what 3.8 to 3.10 lack.
PYTEST_PACKAGES=(python3-pytest python3-pluggy python3-iniconfig python3-packaging
                 python3-attr python3-py python3-exceptiongroup python3-tomli
                 python3-hypothesis python3-sortedcontainers)

# pytest_site DIR: fills DIR with links to those packages' files.
pytest_site() {
  local dir="$1" pkg
  mkdir -p "$dir"
  for pkg in "${PYTEST_PACKAGES[@]}"; do
    dpkg -L "$pkg" | grep -E '^/usr/lib/python3/dist-packages/[^/]+$' | xargs -r ln -sf -t "$dir"
  done
}

# run_pytest_on PREFIX VERSION WORK PYTHON_TREE [PYTEST_ARGS...]: the suite on
# another CPython, with pytest from pytest_site WORK/site (bytecode in WORK:
# the links lead into dist-packages).  This pytest predates 3.12 and warns
# about its own use of the ast module.
run_pytest_on() {
  local prefix="$1" version="$2" work="$3" tree="$4"
  shift 4
  [ -d "$work/site" ] || pytest_site "$work/site"
  PYTHON="$prefix/bin/python$version" PYTHONPATH="$work/site" PYTHONPYCACHEPREFIX="$work/pycache" \
    run_pytest "$tree" -p no:cacheprovider -W "ignore::DeprecationWarning:_pytest.assertion.rewrite" "$@"
}
