# Roots of Debian's releases, made from Debian's archive, kept in a cache
# folder of the checkout and reused across runs.  Sourced after lib.sh, not
# run.  Nothing here writes into the machine's own /usr or /var, mounts
# anything outside a mount namespace of its own, or registers binfmt_misc.
#
#   ORLITH_ROOTS_DIR   the cache folder (default build-roots/)
#   ORLITH_MIRROR      Debian's archive (default http://deb.debian.org/debian)

RELEASES=(bookworm trixie sid)
ROOTS_DIR="$(realpath -m "${ORLITH_ROOTS_DIR:-$ROOT/build-roots}")"
MIRROR="${ORLITH_MIRROR:-http://deb.debian.org/debian}"
SECURITY_MIRROR="${ORLITH_SECURITY_MIRROR:-http://security.debian.org/debian-security}"
KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg

# What the suites need inside an amd64 root besides the package: pytest, the
# services' GLib loop, the bus daemon, hostnamed (in systemd), and mount and
# unshare for hostnamed's jail.
ROOT_TEST_PACKAGES=(python3-pytest python3-hypothesis python3-gi dbus-daemon dbus-bin systemd mount util-linux)
# An armhf root runs only the emulated interpreter: the buses and services
# are the machine's own.
ROOT_ARMHF_TEST_PACKAGES=(python3-pytest python3-hypothesis)
# The root test-pythons runs its CPython in.
ROOT_PYTEST_PACKAGES=(python3 python3-pytest python3-hypothesis)
# A developer's fresh machine (./run fresh-machine): what a clone needs.
ROOT_MACHINE_PACKAGES=(ca-certificates git)

# kind_packages KIND: the packages a root of KIND ("pytest", "machine", or
# none for the minimal root) gets beyond mmdebstrap's apt variant.
kind_packages() {
  case "$1" in
    pytest) echo "${ROOT_PYTEST_PACKAGES[*]}" ;;
    machine) echo "${ROOT_MACHINE_PACKAGES[*]}" ;;
  esac
}

# check_release RELEASE: fails, with the list, for a release we do not know.
check_release() {
  case " ${RELEASES[*]} " in
    *" $1 "*) return 0 ;;
  esac
  echo "unknown release '$1' (releases: ${RELEASES[*]})" >&2
  return 2
}

# release_apt_options RELEASE: apt options the release needs, one per line.
# Unstable's Release file in the archive this machine reaches is past its
# Valid-Until date; that is accepted for sid alone, never for a stable
# release, whose Release file must be current.
release_apt_options() {
  if [ "$1" = sid ]; then
    echo 'Acquire::Check-Valid-Until "false";'
  fi
}

# release_sources RELEASE: the root's sources.list.
release_sources() {
  local release="$1"
  echo "deb [signed-by=$KEYRING] $MIRROR $release main"
  if [ "$release" != sid ]; then
    echo "deb [signed-by=$KEYRING] $MIRROR $release-updates main"
    echo "deb [signed-by=$KEYRING] $SECURITY_MIRROR $release-security main"
  fi
}

# root_debs RELEASE ARCH: where the package files of that release and
# architecture are kept, for every root made from them.
root_debs() {
  echo "$ROOTS_DIR/debs/$1-$2"
}

# root_folder RELEASE ARCH [KIND]: where that root lives.  KIND "pytest" is
# the amd64 root with python3 and pytest (test-pythons); none is the
# minimal root the package is installed into.
root_folder() {
  echo "$ROOTS_DIR/$1-$2${3:+-$3}"
}

# The stamp of a root: what it was made from.  A root whose stamp differs is
# made again; one that matches is reused as it is (ORLITH_ROOTS_REFRESH=1
# makes it again anyway, e.g. to follow the archive).
root_stamp() {
  local release="$1" arch="$2" kind="${3:-}"
  local packages
  packages="$(kind_packages "$kind")"
  printf 'release %s\narch %s\nkind %s\npackages %s\nmirror %s\nformat 3\n' \
    "$release" "$arch" "${kind:-minimal}" "$packages" "$MIRROR"
}

# make_root RELEASE ARCH [KIND]: makes the root unless an up-to-date one is
# there; prints nothing on stdout.  Package files are kept in
# ROOTS_DIR/debs/RELEASE-ARCH and reused.
make_root() {
  local release="$1" arch="$2" kind="${3:-}"
  check_release "$release" || return
  local folder stamp
  folder="$(root_folder "$release" "$arch" "$kind")"
  stamp="$(root_stamp "$release" "$arch" "$kind")"
  if [ -z "${ORLITH_ROOTS_REFRESH:-}" ] && [ -f "$folder/.orlith-root" ] &&
    [ "$(cat "$folder/.orlith-root")" = "$stamp" ]; then
    echo "== root $folder: reused (made $(date -r "$folder/.orlith-root" '+%F %R'))" >&2
    return 0
  fi
  [ "$(id -u)" -eq 0 ] || { echo "need root to make $folder" >&2; return 1; }
  local debs start=$SECONDS
  debs="$(root_debs "$release" "$arch")"
  mkdir -p "$debs"
  rm -rf "$folder" "$folder.new"
  echo "== making the $release $arch root $folder" >&2
  case "$arch" in
    amd64) make_native_root "$release" "$folder.new" "$debs" "$kind" ;;
    armhf)
      [ -z "$kind" ] || { echo "armhf roots come only minimal" >&2; return 2; }
      make_foreign_root "$release" "$arch" "$folder.new"
      ;;
    *) echo "unknown architecture '$arch' (amd64, armhf)" >&2; return 2 ;;
  esac || { rm -rf "$folder.new"; return 1; }
  printf '%s\n' "$stamp" >"$folder.new/.orlith-root"
  mv "$folder.new" "$folder"
  echo "== root $folder: made in $((SECONDS - start)) s, $(du -sh "$folder" | cut -f1)" >&2
}

# make_native_root RELEASE FOLDER DEBS KIND: mmdebstrap's apt variant (the
# essential packages and apt), as root in a directory, plus KIND's packages.
make_native_root() {
  local release="$1" folder="$2" debs="$3" kind="$4"
  ensure_packages mmdebstrap debian-archive-keyring || return
  local options=() option includes=""
  while read -r option; do
    [ -n "$option" ] && options+=(--aptopt="$option")
  done < <(release_apt_options "$release")
  includes="$(kind_packages "$kind" | tr ' ' ,)"
  local log="$folder.log"
  # The package files go in from the cache and back out to it, the way
  # mmdebstrap's manual shows.
  mmdebstrap --mode=root --variant=apt --architectures=amd64 --format=directory \
    ${includes:+--include="$includes"} "${options[@]}" --skip=essential/unlink \
    --setup-hook="mkdir -p \"\$1/var/cache/apt/archives\"" \
    --setup-hook="sync-in '$debs' /var/cache/apt/archives/" \
    --customize-hook="sync-out /var/cache/apt/archives '$debs'" \
    "$release" "$folder" "$(release_sources "$release")" >"$log" 2>&1 || {
    cat "$log" >&2
    return 1
  }
  rm -f "$log"
}

# root_apt ROOT ARCH COMMAND [ARG...]: the machine's apt-get (or apt-cache,
# apt-config) working on a foreign root: its sources, lists and dpkg
# database, for ARCH alone, the package files in the cache.  The machine's
# own apt state, configuration and dpkg database are not used.  The
# configuration is written afresh each time, for the root where it is now.
root_apt() {
  local root="$1" arch="$2" command="$3" release
  shift 3
  release="$(cat "$root/etc/orlith-release")"
  local config="$root/etc/apt/orlith-host-apt.conf"
  {
    echo "Dir::Etc \"$root/etc/apt/\";"
    echo "Dir::State \"$root/var/lib/apt/\";"
    echo "Dir::State::status \"$root/var/lib/dpkg/status\";"
    echo "Dir::Cache \"$root/var/cache/apt/\";"
    echo "Dir::Cache::archives \"$(root_debs "$release" "$arch")/\";"
    echo "Dir::Log \"$root/var/log/apt/\";"
    # No locks of the machine's: apt runs dpkg here only on the root
    # (dpkg --root, for a removal), never on the machine.
    echo 'Debug::NoLocking "true";'
    echo 'APT::Sandbox::User "root";'
    echo 'APT::Install-Recommends "false";'
    release_apt_options "$release"
  } >"$config"
  APT_CONFIG="$config" "$command" -o APT::Architecture="$arch" -o APT::Architectures::="$arch" "$@"
}

# prepare_foreign_root ROOT RELEASE ARCH: the folders, sources and empty dpkg
# database root_apt works on.
prepare_foreign_root() {
  local root="$1" release="$2" arch="$3"
  mkdir -p "$root/etc/apt/apt.conf.d" "$root/etc/apt/preferences.d" "$root/etc/apt/sources.list.d" \
    "$root/var/lib/apt/lists/partial" "$root/var/cache/apt" "$root/var/lib/dpkg/info" \
    "$root/var/lib/dpkg/updates" "$root/var/log/apt" "$(root_debs "$release" "$arch")/partial" || return
  echo "$release" >"$root/etc/orlith-release"
  release_sources "$release" >"$root/etc/apt/sources.list"
  touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
  echo 1 >"$root/var/lib/dpkg/info/format"
}

# make_foreign_root RELEASE ARCH FOLDER: an armhf root of the
# essential packages, with its dpkg database, apt's sources and lists.  The
# kernel cannot run armhf programs here (no binfmt_misc: registering it
# would change the machine), so maintainer scripts could not run: packages
# go in with unpack_into_root, which apt resolves and dpkg-deb unpacks.
# Every step says whether it failed: make_root calls this on the left of ||,
# where errexit does not hold (nor in a command substitution).
make_foreign_root() {
  local release="$1" arch="$2" folder="$3"
  ensure_packages qemu-user debian-archive-keyring || return
  prepare_foreign_root "$folder" "$release" "$arch" || return
  dpkg --root="$folder" --add-architecture "$arch" || return
  root_apt "$folder" "$arch" apt-get update -qq || return
  unpack_into_root "$folder" "$arch" '?essential' >/dev/null
}

# unpack_into_root ROOT ARCH PACKAGE...: what apt resolves for PACKAGE...
# (names, or ./file.deb) against ROOT's dpkg database, downloaded and
# unpacked into ROOT without maintainer scripts and recorded as installed.
# Files given as PACKAGE go in through dpkg --root instead, so that dpkg
# itself can remove them again.  Prints the packages apt pulled in, one a
# line, "name version".
unpack_into_root() {
  local root="$1" arch="$2"
  shift 2
  local plan
  plan="$(root_apt "$root" "$arch" apt-get install -s -y "$@")" || {
    echo "$plan" >&2
    return 1
  }
  local names=() versions=() name version
  while read -r _ name version _; do
    names+=("$name")
    versions+=("${version#(}")
  done < <(grep '^Inst ' <<<"$plan")
  # Files given as PACKAGE, and the package names they hold.
  local local_debs=() local_names=" " arg
  for arg in "$@"; do
    if [[ "$arg" == */* ]]; then
      local_debs+=("$(realpath "$arg")")
      local_names+="$(dpkg-deb -f "$arg" Package) " || return
    fi
  done
  root_apt "$root" "$arch" apt-get install -qq -y --download-only "$@" >/dev/null || return
  # Every step says whether it failed: errexit does not hold where this runs
  # (on the left of || in make_root, in a command substitution).
  local debs i file
  debs="$(root_debs "$(cat "$root/etc/orlith-release")" "$arch")" || return
  for i in "${!names[@]}"; do
    name="${names[$i]}" version="${versions[$i]}"
    [[ "$local_names" == *" $name "* ]] && continue
    file="$(find "$debs" -maxdepth 1 -name "${name}_${version//:/%3a}_*.deb" | head -1)"
    [ -n "$file" ] || { echo "unpack_into_root: apt left no file for $name $version" >&2; return 1; }
    dpkg-deb -x "$file" "$root" || return
    record_in_root "$root" "$file" || return
  done
  merge_usr_links "$root" || return
  for file in "${local_debs[@]}"; do
    # No maintainer scripts (tests/package checks), so dpkg --root runs nothing.
    dpkg --root="$root" --force-not-root --install "$file" >/dev/null || return
  done
  for i in "${!names[@]}"; do
    echo "${names[$i]} ${versions[$i]}"
  done
}

# record_in_root ROOT DEB [AT]: ROOT's dpkg database gets DEB as installed,
# with its file list and its shlibs, symbols and md5sums; the files are
# listed where they lie for the root's dpkg (AT empty, the default) or below
# the folder AT, where ROOT will end up (the armhf folder).
record_in_root() {
  local root="$1" deb="$2" at="${3:-}" name control part
  local database="$root/var/lib/dpkg"
  name="$(dpkg-deb -f "$deb" Package)" || return
  if [ "$(dpkg-deb -f "$deb" Multi-Arch)" = same ]; then
    name+=":$(dpkg-deb -f "$deb" Architecture)"
  fi
  { dpkg-deb -f "$deb" | sed '/^Package:/a Status: install ok installed'; echo; } >>"$database/status" || return
  dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e "s|^\./|$at/|" -e 's|^/$|/.|' -e 's|\(.\)/$|\1|' \
    >"$database/info/$name.list" || return
  control="$(mktemp -d)"
  dpkg-deb -e "$deb" "$control" || { rm -rf "$control"; return 1; }
  for part in shlibs symbols md5sums; do
    if [ -f "$control/$part" ]; then
      cp "$control/$part" "$database/info/$name.$part" || { rm -rf "$control"; return 1; }
    fi
  done
  rm -rf "$control"
}

# merge_usr_links ROOT: the links of a merged /usr (/lib -> usr/lib, ...)
# where a package did not ship the folder: the interpreter's program header
# names /lib/ld-linux-armhf.so.3, which later releases ship under /usr/lib.
merge_usr_links() {
  local root="$1" dir
  for dir in bin sbin lib; do
    [ -e "$root/$dir" ] || [ -L "$root/$dir" ] || ln -s "usr/$dir" "$root/$dir"
  done
}

# What the proof of the package on a root reports, the same for an amd64
# root (scripts/root-proof.sh, from inside) and an armhf one
# (test-package-roots.sh, from outside).

# joined_packages PACKAGE: the "name version" lines on stdin but PACKAGE's
# own (of any architecture), as one line, comma-separated.
joined_packages() {
  awk -v p="$1" '$1 != p && $1 !~ ("^" p ":")' | tr '\n' ',' | sed 's/,$//; s/,/, /g'
}

# suites_line LOG: pytest's last summary line in LOG, "747 passed in 59.06s".
suites_line() {
  grep -E '^=+ .* in [0-9.]+s' "$1" | tail -1 | tr -d '=' | sed 's/^ *//; s/ *$//'
}

# removal_report PREFIX STAMP STATUS FILE...: after the package's removal,
# the report's line on what it left in the root at PREFIX (empty from
# inside): its FILEs (folders that other packages share may stay),
# bytecode newer than STAMP in dist-packages, a dpkg STATUS still
# installed.  Fails when anything is left.
removal_report() {
  local prefix="$1" stamp="$2" status="$3" file written left=()
  shift 3
  for file in "$@"; do
    if [ -e "$prefix$file" ] && { [ ! -d "$prefix$file" ] || [[ "$file" == /usr/lib/python3/dist-packages/orlith* ]]; }; then
      left+=("$file")
    fi
  done
  written="$(find "$prefix/usr/lib/python3/dist-packages" -newer "$stamp" -name '*.pyc' | head -5)"
  if [ ${#left[@]} -gt 0 ] || [ -n "$written" ] || [[ "$status" == i* ]]; then
    echo "removal failed: left ${left[*]:-nothing}; bytecode ${written:-none}; status $status"
    return 1
  fi
  echo "removed: none of its $# paths left, no bytecode in dist-packages"
}

# in_root ROOT [--layer BASE] [--machine TMP] [--bind DIR]... [--bind-rw DIR]... [--cache DIR] -- COMMAND [ARG...]
# Runs COMMAND chrooted in ROOT (amd64 only), in mount and PID namespaces of
# its own: every mount made for it belongs to that namespace and goes away
# with it, however the command ends, and so does every process it leaves
# (also when in_root itself is killed).
#   --layer BASE  ROOT is a folder of changes over the root BASE (overlayfs),
#                 which stays as it was; ROOT/upper and ROOT/work hold them
#   --machine TMP ROOT mounted as a booted Debian machine has it: /sys
#                 writable with its cgroups, /tmp a tmpfs (TMP "tmpfs", as
#                 from Debian 13 on) or ROOT's own folder (TMP "disk", as on
#                 Debian 12); without it /sys is read-only and /tmp a tmpfs
#   --bind DIR    DIR (default: this checkout) at the same path inside,
#                 read-only; the first one is the command's current folder
#   --bind-rw DIR the same, writable
#   --cache DIR   DIR as apt's package cache inside
# The command gets HOME, PATH (the system folders), LANG and the ORLITH_*
# variables, nothing else; VAR=VALUE words before the command add more.
in_root() {
  in_root_command "$@" && "${IN_ROOT[@]}"
}

# in_root_command ARGS...: sets IN_ROOT to the command that in_root ARGS...
# runs, for a caller that runs it in the background: killing that process
# ends everything in the root.
in_root_command() {
  local root="$1" base="" cache="" mode=chroot binds=()
  shift
  while [ $# -gt 0 ]; do
    case "$1" in
      --layer) base="$2"; shift 2 ;;
      --machine) mode="machine-$2"; shift 2 ;;
      --bind) binds+=("ro:$(realpath "$2")"); shift 2 ;;
      --bind-rw) binds+=("rw:$(realpath "$2")"); shift 2 ;;
      --cache) cache="$2"; shift 2 ;;
      --) shift; break ;;
      *) break ;;
    esac
  done
  [ ${#binds[@]} -gt 0 ] || binds=("ro:$ROOT")
  local passed=() variable
  while IFS= read -r variable; do
    passed+=("$variable=${!variable}")
  done < <(compgen -e | grep '^ORLITH_' || true)
  IN_ROOT=(unshare --mount --pid --kill-child --propagation private --
           bash "$ROOT/scripts/root-enter.sh" "$root" "$base" "$cache" "$mode" "${#binds[@]}" "${binds[@]}"
           "${#passed[@]}" "${passed[@]}" "$@")
}
