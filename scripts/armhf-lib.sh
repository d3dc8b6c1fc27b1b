# The armhf interpreter of an armhf folder (scripts/armhf-folder.sh) under
# qemu-arm.  Sourced after lib.sh, not run.

# write_emulated_launcher FILE FOLDER [PROGRAM]: FILE becomes a command
# that runs FOLDER's armhf interpreter, /usr/bin/PROGRAM (default the
# folder's one /usr/bin/python3.X, where FOLDER exists already).  FILE is
# replaced, never written through: in a copy of a folder it may be a link
# to the original's.
write_emulated_launcher() {
  local file="$1" folder="$2" program="${3:-}"
  if [ -z "$program" ]; then
    program="$(find "$folder/usr/bin" -maxdepth 1 -regex '.*/python3\.[0-9]+' -printf '%f\n' | sort -V | tail -1)"
    [ -n "$program" ] || { echo "no armhf interpreter in $folder/usr/bin" >&2; return 1; }
  fi
  rm -f "$file"
  cat >"$file" <<LAUNCHER
#!/bin/sh
# The armhf interpreter of this folder under emulation.
exec qemu-arm -L "$folder" "$folder/usr/bin/$program" "\$@"
LAUNCHER
  chmod +x "$file"
}

# run_pytest_emulated FOLDER PYTHON_TREE [PYTEST_ARGS...]: run_pytest on
# FOLDER's armhf interpreter.  The D-Bus daemons and the services the tests
# start run natively (dbus-daemon, /usr/bin/python3); the emulated binding
# reaches them over their unix sockets.
run_pytest_emulated() {
  local emulated="$1/emulated-python3"
  shift
  # No bytecode written: qemu-arm would put what the folder lacks into the
  # machine's own folders of the same name.  Tests that start this
  # interpreter again (the demo) get the launcher: the kernel cannot run the
  # armhf binary.
  PYTHON="$emulated" ORLITH_SUITE_PYTHON="$emulated" ORLITH_SERVICE_PYTHON=/usr/bin/python3 \
    PYTHONDONTWRITEBYTECODE=1 run_pytest "$@"
}
