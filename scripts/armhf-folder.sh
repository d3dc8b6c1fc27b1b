# scripts/armhf-folder.sh FOLDER: prepares FOLDER as the armhf side of the
# cross build and the emulated test run, from Debian's armhf packages:
# the interpreter with its standard library and headers, the D-Bus binding
# with the libraries they load, and pytest.  The packages are downloaded and
# unpacked, never installed: an armhf install would make apt move the
# machine's own libraries to the same versions.  Skipped when FOLDER was
# prepared from exactly the same package files; the files are kept beside
# it, in debs/.  They come from this machine's Debian release through apt
# working on a state of its own beside FOLDER, in apt/ (root_apt,
# roots-lib.sh): dpkg's architectures and apt's lists of the machine stay
# as they are.
#
# Afterwards FOLDER/emulated-python3 runs the armhf interpreter under
# qemu-arm; the cross toolchain reads FOLDER/usr/include; and
# FOLDER/var/lib/dpkg is a dpkg database of what was unpacked, by the paths
# the files have here, for the cross package build's dpkg-shlibdeps
# (--admindir): the machine's own database knows no armhf libraries.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/armhf-lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/roots-lib.sh"

ensure_packages qemu-user python3

folder="${1:?usage: armhf-folder.sh FOLDER}"
mkdir -p "$(dirname "$folder")"
folder="$(cd "$(dirname "$folder")" && pwd)/$(basename "$folder")"
debs="$(dirname "$folder")/debs"
state="$(dirname "$folder")/apt"

# The interpreter is the one of this machine's own Debian release (3.11 on
# Debian 12, 3.13 on 13), which compiles its bytecode below.
version="$(debian_python_version)"
release="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
check_release "$release"

# A fixed list rather than apt's dependency closure, which would drag in
# python3, perl and the like; the import test below proves it is enough.
# Names as Debian 12 has them: resolved_names finds Debian 13's.
ARMHF_PACKAGES=(
  # interpreter, standard library, headers
  "python$version-minimal" "libpython$version-minimal" "libpython$version-stdlib" "libpython$version-dev"
  libc6 libgcc-s1 libexpat1 zlib1g libssl3 libbz2-1.0 liblzma5 libffi8 libuuid1
  # the D-Bus binding and what its two extensions load
  python3-dbus libdbus-1-3 libsystemd0 libcap2 libgcrypt20 libgpg-error0 liblz4-1 libzstd1
  libglib2.0-0 libatomic1 libmount1 libblkid1 libselinux1 libpcre2-8-0
)
# Pure Python, the same files for every architecture.
ALL_PACKAGES=(
  python3-pytest python3-pluggy python3-iniconfig python3-packaging python3-attr
  python3-py python3-more-itertools python3-pkg-resources python3-hypothesis python3-sortedcontainers
)

# resolved_names NAME...: each NAME, or NAMEt64 where the release renamed
# it so (Debian 13's move to a 64-bit time_t did, for armhf libraries);
# fails on a name that apt's lists know in neither form.
resolved_names() {
  local known name
  known=" $(root_apt "$state" armhf apt-cache show --no-all-versions "$@" "${@/%/t64}" 2>/dev/null |
    sed -n 's/^Package: //p' | tr '\n' ' ') "
  for name in "$@"; do
    if [[ "$known" == *" ${name}t64 "* ]]; then
      echo "${name}t64"
    elif [[ "$known" == *" $name "* ]]; then
      echo "$name"
    else
      echo "armhf-folder: apt's lists of $release have no package $name" >&2
      return 1
    fi
  done
}

# requested: the packages to download, one a line.
requested() {
  resolved_names "${ARMHF_PACKAGES[@]}" | sed 's/$/:armhf/' && resolved_names "${ALL_PACKAGES[@]}"
}

# print_uris: one line per package file: 'URI' FILE SIZE SHA256:...
# From an empty folder: apt leaves out the files already in the current one.
print_uris() {
  local packages
  packages="$(requested)" || return 1
  # shellcheck disable=SC2086 # package names, one word each
  (cd "$debs/.empty" && root_apt "$state" armhf apt-get download --print-uris $packages 2>/dev/null) |
    sort -k2
}

mkdir -p "$debs/.empty"
if [ ! -f "$state/etc/orlith-release" ] || [ "$(cat "$state/etc/orlith-release")" != "$release" ]; then
  rm -rf "$state"
  prepare_foreign_root "$state" "$release" armhf
fi
if ! uris="$(print_uris 2>/dev/null)" || [ -z "$uris" ]; then
  root_apt "$state" armhf apt-get update -qq
  uris="$(print_uris)" && [ -n "$uris" ] || { echo "armhf packages not found in apt's lists" >&2; exit 1; }
fi
stamp="$(printf '%s\n' "$uris" | awk '{print $2, $4}')"
database="var/lib/dpkg"
if [ -f "$folder/.prepared" ] && [ "$(cat "$folder/.prepared")" = "$stamp" ] &&
  [ -f "$folder/$database/status" ]; then
  echo "== armhf folder $folder is up to date"
  exit 0
fi

echo "== preparing the armhf folder $folder"
missing=()
while read -r _ file _ hash; do
  if [ ! -f "$debs/$file" ] || [ "sha256:$(sha256sum "$debs/$file" | cut -d' ' -f1)" != "${hash,,}" ]; then
    missing+=("$file")
  fi
done <<<"$uris"
if [ ${#missing[@]} -gt 0 ]; then
  # Old versions of the same packages are no longer wanted.
  find "$debs" -name '*.deb' -delete
  # Unpacked by this script, not by apt: no need for its unprivileged sandbox user.
  # shellcheck disable=SC2046 # package names, one word each
  (cd "$debs" && root_apt "$state" armhf apt-get download -q $(requested))
fi

staging="$folder.new"
rm -rf "$staging"
mkdir -p "$staging/$database/info" "$staging/$database/updates"
# Package names with their architecture in the file names.
echo 1 >"$staging/$database/info/format"
while read -r _ file _; do
  dpkg-deb -x "$debs/$file" "$staging"
  record_in_root "$staging" "$debs/$file" "$folder"
done <<<"$uris"
# The interpreter asks for /lib/ld-linux-armhf.so.3, which Debian 13 ships in /usr/lib.
merge_usr_links "$staging"
# The kernel resolves an absolute link from the machine's root, not this
# folder's (sitecustomize.py -> /etc/python3.X/...): make them relative.
while read -r link; do
  target="$(readlink "$link")"
  ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$staging$target")" "$link"
done < <(find "$staging" -type l -lname '/*')
# Empty site folders, so that qemu-arm finds them here and never lists the
# machine's own folders of the same name.
mkdir -p "$staging/usr/local/lib/python$version/dist-packages" "$staging/usr/lib/python$version/site-packages"

# Bytecode made here by the machine's own CPython of the same version:
# otherwise every emulated start compiles the standard library again, and
# writes what it compiled through qemu-arm's path fallback into the
# machine's own folders.
/usr/bin/python3 -m compileall -q -j"$(build_jobs)" -s "$staging" -p / \
  "$staging/usr/lib/python$version" "$staging/usr/lib/python3/dist-packages" >"$staging.compile.log" 2>&1 || {
  cat "$staging.compile.log" >&2
  exit 1
}
rm -f "$staging.compile.log"

write_emulated_launcher "$staging/emulated-python3" "$folder" "python$version"

rm -rf "$folder"
mv "$staging" "$folder"
# The launcher names the final folder; test it only once it is there.
"$folder/emulated-python3" - <<'EOF'
import platform, sys
import bz2, ctypes, hashlib, json, lzma, selectors, ssl, uuid, xml.etree.ElementTree, zlib
import _dbus_bindings, dbus, dbus.exceptions, dbus.mainloop.glib
import pytest
assert platform.machine().startswith("armv"), platform.machine()
assert _dbus_bindings.__file__.endswith("-arm-linux-gnueabihf.so"), _dbus_bindings.__file__
assert ctypes.CDLL(None).getpid() > 0
print("armhf interpreter %s on %s; dbus %s, pytest %s"
      % (platform.python_version(), platform.machine(), dbus.__version__, pytest.__version__))
EOF
printf '%s\n' "$stamp" >"$folder/.prepared"
