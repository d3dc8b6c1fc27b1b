# scripts/root-proof.sh DEB KIT_DEB REPORT: run by ./run test-package --release
# chrooted in a fresh amd64 root of a Debian release (in_root, roots-lib.sh),
# from this checkout, mounted read-only at its own path.  Installs DEB and
# the test kit's KIT_DEB with apt, which resolves their Depends in the root;
# runs the README's example test file (the kit's copy of it) with nothing
# more installed and nothing of the checkout on the path; installs what the
# suites need beside them; runs the unit, real-bus and kit suites against
# the installed modules and kit; removes both packages with apt and shows
# that none of their files is left, nor any bytecode the run wrote into
# dist-packages.  Writes what it found into REPORT (a folder outside the
# root), one "key: value" a line.
set -euo pipefail
deb="$1"
kit_deb="$2"
report="$3"
here="$(dirname "${BASH_SOURCE[0]}")"
source "$here/lib.sh"
source "$here/roots-lib.sh"
export DEBIAN_FRONTEND=noninteractive
dist=/usr/lib/python3/dist-packages
package="$(dpkg-deb -f "$deb" Package)"
kit_package="$(dpkg-deb -f "$kit_deb" Package)"

say() { printf '%s\n' "$*" >>"$report"; }
installed() { dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Version}\n' | awk '$1 == "ii" {print $2, $3}' | sort; }

apt-get update -qq
installed >/tmp/before
echo "== apt-get install $deb $kit_deb"
apt-get install -y -q --no-install-recommends "$deb" "$kit_deb" >/tmp/install.log 2>&1 || {
  cat /tmp/install.log
  exit 1
}
installed >/tmp/after
pulled="$(comm -13 /tmp/before /tmp/after | grep -v "^$kit_package " | joined_packages "$package")"
echo "   apt pulled in: $pulled"
say "pulled: $pulled"
mapfile -t files < <(dpkg -L "$package")
mapfile -t kit_files < <(dpkg -L "$kit_package")
[ ${#files[@]} -gt 0 ] && [ ${#kit_files[@]} -gt 0 ] ||
  { say "install failed: dpkg lists no file of $package or $kit_package"; exit 1; }

echo "== the README's example test file, in a folder of its own, with PYTHONPATH unset"
example="$(mktemp -d)"
cp "/usr/share/doc/$kit_package/examples/test_policy_mode.py" "$example/"
set +e
(cd "$example" && env -u PYTHONPATH python3 -m pytest -p orlith_testkit.fallback -p no:cacheprovider \
  test_policy_mode.py) 2>&1 | tee /tmp/example.log
rc="${PIPESTATUS[0]}"
set -e
say "example: $(suites_line /tmp/example.log)"
[ "$rc" -eq 0 ] || { say "example failed: pytest exit $rc"; exit 1; }

echo "== apt-get install ${ROOT_TEST_PACKAGES[*]} (for the suites)"
apt-get install -y -q --no-install-recommends "${ROOT_TEST_PACKAGES[@]}" >/tmp/tools.log 2>&1 || {
  cat /tmp/tools.log
  exit 1
}
version="$(python_version python3)"
say "python: CPython $version"
echo "== the unit, real-bus and kit suites on CPython $version against $dist"
touch /tmp/before-the-run
sleep 1
# Bytecode of the checkout's files goes to /tmp, which vanishes with the
# root; the root's own dist-packages gets none either.
set +e
PYTHONPATH="$dist/orlith_testkit/framework/startup" PYTHONPYCACHEPREFIX=/tmp/pycache \
  ORLITH_EXPECT_MODULES_IN="$dist" ORLITH_EXPECT_KIT_IN="$dist" \
  python3 -m pytest -p no:cacheprovider tests/unit tests/bus tests/kit 2>&1 | tee /tmp/pytest.log
rc="${PIPESTATUS[0]}"
set -e
say "suites: $(suites_line /tmp/pytest.log)"
[ "$rc" -eq 0 ] || { say "suites failed: pytest exit $rc"; exit 1; }

echo "== apt-get remove $package $kit_package"
apt-get remove -y -q "$package" "$kit_package" >/tmp/remove.log 2>&1 || {
  cat /tmp/remove.log
  exit 1
}
for removed_package in "$package" "$kit_package"; do
  status="$(dpkg-query -W -f='${db:Status-Abbrev}' "$removed_package" 2>/dev/null || true)"
  if [ "$removed_package" = "$package" ]; then listed=("${files[@]}"); else listed=("${kit_files[@]}"); fi
  removed="$(removal_report "" /tmp/before-the-run "$status" "${listed[@]}")" || { say "$removed"; exit 1; }
  echo "   none of the ${#listed[@]} paths of $removed_package left, no bytecode written into $dist"
done
say "$removed"
