# scripts/fresh-machine-steps.sh ORIGIN LOGS: ./run fresh-machine's inside,
# run from a clone of ORIGIN on the fresh machine.  Runs each step as a new
# user would, under a bare environment with stdin from /dev/null: the
# README's "Start here" commands as its block writes them, in this clone;
# then CI in a second, fresh clone.  Writes each step's log into LOGS, and
# LOGS/summary: one line a step, its outcome and time, and under it what it
# skipped (the scripts' "SKIPPED" lines and pytest's); for CI, each of its
# own steps so.  LOGS/machine names the Debian release.
set -uo pipefail
origin="$1"
logs="$2"
clone="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BARE=(env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TERM=dumb)
: >"$logs/summary"
echo "debian $(cat /etc/debian_version)" >"$logs/machine"
failed=0
count=0

# skipped_in LOG: what LOG's run skipped, one line each.
skipped_in() {
  grep -E '^(== )?SKIPPED' "$1" | sed 's/^== //' | sort | uniq
}

# step DIR COMMAND_LINE: runs COMMAND_LINE with bash in DIR, bare.
step() {
  local dir="$1" line="$2" begun=$SECONDS rc=0 shown
  shown="$(sed 's/ *#.*//' <<<"$line")"
  count=$((count + 1))
  local log="$logs/$(printf '%02d' "$count").log"
  echo "==== $shown (in $dir; log: $log)"
  (cd "$dir" && "${BARE[@]}" bash -c "$line" </dev/null) >"$log" 2>&1 || rc=$?
  tail -3 "$log"
  local outcome=passed
  if [ "$rc" -ne 0 ]; then
    outcome="FAILED"
    failed=1
  fi
  local tests
  tests="$(grep -E '^=+ .*(passed|failed|error).* in [0-9.]+s' "$log" | tail -1 | tr -d '=' | sed 's/^ *//; s/ *$//')"
  printf '%-7s %4d s  %s%s\n' "$outcome" $((SECONDS - begun)) "$shown" "${tests:+: $tests}" >>"$logs/summary"
  [ "$rc" -eq 0 ] || printf '                  (exit %d; the log ends: %s)\n' "$rc" "$(tail -1 "$log")" >>"$logs/summary"
  LAST_LOG="$log"
}

# ci_steps LOG: CI's own summary, each of its steps followed by what it
# skipped (from its part of LOG).
ci_steps() {
  local log="$1"
  sed -n '/^==== CI summary/,$p' "$log" | sed 1d | while IFS= read -r line; do
    printf '        %s\n' "${line#   }"
    local name="${line#*s  }"
    name="${name% (exit *}"
    [[ "$line" == "   "[pF]* ]] || continue
    awk -v step="==== $name" '$0 == step {inside = 1; next} /^==== / {inside = 0} inside' "$log" |
      grep -E '^SKIPPED \[' | sed 's/^/                  /'
  done
}

# The README's block, each line as written (its comment is bash's too).
mapfile -t commands < <(awk '/^## Start here/ {s = 1; next} s && /^## / {exit}
                              s && /^```$/ {if (b) exit; b = 1; next} b' "$clone/README.md")
[ ${#commands[@]} -gt 0 ] || { echo "no commands in README's Start here" | tee -a "$logs/summary"; exit 1; }
for command in "${commands[@]}"; do
  step "$clone" "$command"
  skipped_in "$LAST_LOG" | sed 's/^/                  skipped: /' >>"$logs/summary"
done

ci="/root/orlith-ci"
step /root "git clone -q $origin $ci"
step "$ci" "CI=true bash .ci/run </dev/null"
ci_steps "$LAST_LOG" >>"$logs/summary"
exit "$failed"
