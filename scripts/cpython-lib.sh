# Finding other CPython versions on this machine (pyenv's, where present).
# Sourced, not run.  Nothing here installs them: callers skip what is missing.

# cpython_prefix X.Y: prints the prefix of the newest CPython X.Y.N found, or
# fails.  Only plain release folders count: "3.13.0t" (free-threaded) and
# "-dev" builds have no stable ABI to test against.
cpython_prefix() {
  local version="$1" roots=() root dir found
  [ -n "${PYENV_ROOT:-}" ] && roots+=("$PYENV_ROOT")
  command -v pyenv >/dev/null 2>&1 && roots+=("$(pyenv root 2>/dev/null)")
  roots+=("${HOME:-/root}/.pyenv" /root/.pyenv)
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
