# scripts/fresh-machine-steps.sh ORIGIN LOGS [COMMAND_LINE...]: ./run fresh-machine's inside,
# run from a clone of ORIGIN on the fresh machine.  Runs each step as a new
# user would, under a bare environment with stdin from /dev/null: the
# README's "Start here" commands as its block writes them, in this clone;
# then CI in a second, fresh clone, and each COMMAND_LINE there.  Writes each step's log into LOGS, and
# LOGS/summary: one line a step, its outcome and time, pytest's counts, and
# under it what it skipped (the scripts' "SKIPPED" lines and pytest's); for
# CI, each of its own steps so.  LOGS/machine names the Debian release.
set -uo pipefail
origin="$1"
logs="$2"
extra=("${@:3}")
clone="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# A new user's shell: nothing but these variables, Ctrl-C and Ctrl-\ at their defaults.
BARE=(env -i --default-signal=INT,QUIT
      HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TERM=dumb)
INDENT="                  "
: >"$logs/summary"
echo "debian $(cat /etc/debian_version)" >"$logs/machine"
failed=0
count=0
# Ctrl-C ends the run after the step in hand (which got it too).
trap 'note "INTERRUPTED"; exit 130' INT TERM HUP

# note LINE...: lines of the summary.
note() {
  printf '%s\n' "$@" >>"$logs/summary"
}

# tests_in LOG: pytest's last summary line in LOG, if any.
tests_in() {
  grep -E '^=+ .*(passed|failed|error).* in [0-9.]+s' "$1" | tail -1 | tr -d '=' | sed 's/^ *//; s/ *$//'
}

# skipped_in: what the log on stdin skipped, one line each: the scripts'
# "== SKIPPED: ..." and pytest's "SKIPPED [N] file:line: reason".
skipped_in() {
  grep -E '^(== )?SKIPPED' | sed 's/^== //; s/^SKIPPED:* */skipped: /' | sort | uniq
}

# step DIR COMMAND_LINE: runs COMMAND_LINE with bash in DIR, bare, into a
# log of its own (LAST_LOG), and notes its outcome and time.
step() {
  local dir="$1" line="$2" begun=$SECONDS rc=0 shown
  shown="$(sed 's/ *#.*//' <<<"$line")"
  count=$((count + 1))
  LAST_LOG="$logs/$(printf '%02d' "$count").log"
  echo "==== $shown (in $dir; log: $LAST_LOG)"
  (cd "$dir" && "${BARE[@]}" bash -c "$line" </dev/null) >"$LAST_LOG" 2>&1 || rc=$?
  tail -3 "$LAST_LOG"
  if [ "$rc" -eq 0 ]; then
    note "$(printf 'passed  %4d s  %s' $((SECONDS - begun)) "$shown")"
  else
    note "$(printf 'FAILED  %4d s  %s (exit %d)' $((SECONDS - begun)) "$shown" "$rc")"
    failed=1
  fi
}

# ci_steps LOG: CI's own summary, each of its steps followed by what it
# skipped (from its part of LOG).
ci_steps() {
  local log="$1" line name
  sed '1,/^==== CI summary/d' "$log" | while IFS= read -r line; do
    line="${line#   }"
    note "        $line"
    [[ "$line" == passed* || "$line" == FAILED* ]] || continue
    name="${line#*s  }"
    name="${name% (exit *}"
    awk -v step="==== $name" '$0 == step {inside = 1; next} /^==== / {inside = 0} inside' "$log" |
      grep -E '^SKIPPED \[' | skipped_in | sed "s/^/$INDENT/" >>"$logs/summary"
  done
}

# The README's block, each line as written (its comment is bash's too).
mapfile -t commands < <(awk '/^## Start here/ {s = 1; next} s && /^## / {exit}
                              s && /^```$/ {if (b) exit; b = 1; next} b' "$clone/README.md")
if [ ${#commands[@]} -eq 0 ]; then
  note "FAILED  no commands in the README's Start here"
  exit 1
fi
for command in "${commands[@]}"; do
  step "$clone" "$command"
  tests="$(tests_in "$LAST_LOG")"
  [ -z "$tests" ] || note "${INDENT}pytest: $tests"
  skipped_in <"$LAST_LOG" | sed "s/^/$INDENT/" >>"$logs/summary"
done

ci="/root/orlith-ci"
step /root "git clone -q $origin $ci"
step "$ci" "CI=true bash .ci/run </dev/null"
ci_steps "$LAST_LOG"
for command in "${extra[@]}"; do
  step "$ci" "$command"
  skipped_in <"$LAST_LOG" | sed "s/^/$INDENT/" >>"$logs/summary"
done
exit "$failed"
