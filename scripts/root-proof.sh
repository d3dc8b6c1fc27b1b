# scripts/root-proof.sh DEB REPORT: run by ./run test-package --release
# chrooted in a fresh amd64 root of a Debian release (in_root, roots-lib.sh),
# from this checkout, mounted read-only at its own path.  Installs DEB with
# apt, which resolves its Depends in the root; installs what the suites need
# beside it; runs the unit and real-bus suites against the installed
# modules (the stand-ins and devbus on PYTHONPATH, never installed); removes
# the package with apt and shows that none of its files is left, nor any
# bytecode the run wrote into dist-packages.  Writes what it found into
# REPORT (a folder outside the root), one "key: value" a line.
set -euo pipefail
deb="$1"
report="$2"
here="$(dirname "${BASH_SOURCE[0]}")"
source "$here/lib.sh"
source "$here/roots-lib.sh"
export DEBIAN_FRONTEND=noninteractive
dist=/usr/lib/python3/dist-packages
package="$(dpkg-deb -f "$deb" Package)"

say() { printf '%s\n' "$*" >>"$report"; }
installed() { dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Version}\n' | awk '$1 == "ii" {print $2, $3}' | sort; }

apt-get update -qq
installed >/tmp/before
echo "== apt-get install $deb"
apt-get install -y -q --no-install-recommends "$deb" >/tmp/install.log 2>&1 || {
  cat /tmp/install.log
  exit 1
}
installed >/tmp/after
pulled="$(comm -13 /tmp/before /tmp/after | joined_packages "$package")"
echo "   apt pulled in: $pulled"
say "pulled: $pulled"
mapfile -t files < <(dpkg -L "$package")
[ ${#files[@]} -gt 0 ] || { say "install failed: dpkg lists no file of $package"; exit 1; }

echo "== apt-get install ${ROOT_TEST_PACKAGES[*]} (for the suites)"
apt-get install -y -q --no-install-recommends "${ROOT_TEST_PACKAGES[@]}" >/tmp/tools.log 2>&1 || {
  cat /tmp/tools.log
  exit 1
}
version="$(python_version python3)"
say "python: CPython $version"
echo "== the unit and real-bus suites on CPython $version against $dist"
touch /tmp/before-the-run
sleep 1
# Bytecode of the checkout's files goes to /tmp, which vanishes with the
# root; the root's own dist-packages gets none either.
set +e
PYTHONPATH="$DEV_PYTHONPATH" PYTHONPYCACHEPREFIX=/tmp/pycache ORLITH_EXPECT_MODULES_IN="$dist" \
  python3 -m pytest -p no:cacheprovider tests/unit tests/bus 2>&1 | tee /tmp/pytest.log
rc="${PIPESTATUS[0]}"
set -e
say "suites: $(suites_line /tmp/pytest.log)"
[ "$rc" -eq 0 ] || { say "suites failed: pytest exit $rc"; exit 1; }

echo "== apt-get remove $package"
apt-get remove -y -q "$package" >/tmp/remove.log 2>&1 || {
  cat /tmp/remove.log
  exit 1
}
status="$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null || true)"
removed="$(removal_report "" /tmp/before-the-run "$status" "${files[@]}")" || { say "$removed"; exit 1; }
echo "   none of its ${#files[@]} paths left, no bytecode written into $dist"
say "$removed"
