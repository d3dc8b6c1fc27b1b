# scripts/test-package-roots.sh "ARCH..." RELEASE...: ./run test-package
# --release (test-package.sh says what it proves).  Each run works on a copy
# or a layer of the cached root, dropped at the end, also when a step fails;
# the cached root stays as it was made.
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
source "$here/lib.sh"
source "$here/package-lib.sh"
source "$here/armhf-lib.sh"
source "$here/roots-lib.sh"

read -r -a arches <<<"$1"
shift
releases=("$@")
ensure_packages dpkg-dev qemu-user "${TEST_PACKAGES[@]}"

for deb in $(for arch in "${arches[@]}"; do deb_file "$arch"; done) "$(kit_deb_file)"; do
  [ -f "$deb" ] || { echo "test-package: no $deb (./run package makes it)" >&2; exit 1; }
done

runs="$(mktemp -d "$(mkdir -p "$ROOTS_DIR" && echo "$ROOTS_DIR")/.runs-XXXXXX")"
trap 'rm -rf "$runs"' EXIT
results=() failed=()

# report_line REPORT KEY: the value of KEY in a root's report.
report_line() {
  sed -n "s/^$2: //p" "$1" | tail -1
}

# prove_amd64 RELEASE REPORT: the proof chrooted in a layer over the root.
prove_amd64() {
  local release="$1" report="$2" deb
  deb="$(deb_file amd64)"
  make_root "$release" amd64
  local layer="$runs/$release-amd64"
  mkdir -p "$layer"
  in_root "$layer" --layer "$(root_folder "$release" amd64)" --bind "$ROOT" --bind "$(dirname "$deb")" \
    --bind-rw "$(dirname "$report")" --cache "$(root_debs "$release" amd64)" -- \
    bash "$ROOT/scripts/root-proof.sh" "$deb" "$(kit_deb_file)" "$report"
}

# prove_armhf RELEASE REPORT: the proof on a copy of the armhf root, with
# the interpreter under qemu-arm and everything else native.
prove_armhf() {
  local release="$1" report="$2" deb
  deb="$(deb_file armhf)"
  make_root "$release" armhf
  local root="$runs/$release-armhf"
  cp -a "$(root_folder "$release" armhf)" "$root"
  local package dist="$root/usr/lib/python3/dist-packages"
  package="$(dpkg-deb -f "$deb" Package)"
  echo "== apt-get install $deb (armhf: resolved by apt, unpacked without maintainer scripts)"
  local pulled
  pulled="$(unpack_into_root "$root" armhf "$deb" | joined_packages "$package")"
  echo "   apt pulled in: $pulled"
  echo "pulled: $pulled" >>"$report"
  local files
  mapfile -t files < <(dpkg --root="$root" -L "$package")
  [ ${#files[@]} -gt 0 ] || { echo "install failed: dpkg lists no file of $package" >>"$report"; return 1; }
  echo "== for the suites: ${ROOT_ARMHF_TEST_PACKAGES[*]}"
  unpack_into_root "$root" armhf "${ROOT_ARMHF_TEST_PACKAGES[@]}" >/dev/null
  local python
  python="$(readlink "$root/usr/bin/python3")"
  # Empty site folders, so that qemu-arm finds them here and never lists
  # the machine's own folders of the same name.
  mkdir -p "$root/usr/local/lib/$python/dist-packages" "$root/usr/lib/$python/site-packages"
  local launcher="$root/emulated-python3"
  write_emulated_launcher "$launcher" "$root" python3
  local version
  version="$("$launcher" -c 'import platform; print(platform.python_version(), platform.machine())')"
  echo "python: CPython ${version% *} (${version#* } under qemu-arm)" >>"$report"
  # Bytecode goes to a cache of its own beside the roots, kept: an emulated
  # start compiles the standard library otherwise, every time.
  local pycache="$ROOTS_DIR/pycache/$release-armhf"
  mkdir -p "$pycache"
  touch "$runs/before-the-run"
  sleep 1
  echo "== the unit and real-bus suites on CPython ${version% *} under qemu-arm against $dist"
  local rc=0
  set +e
  PYTHON="$launcher" ORLITH_SUITE_PYTHON="$launcher" ORLITH_SERVICE_PYTHON=/usr/bin/python3 \
    PYTHONPYCACHEPREFIX="$pycache" ORLITH_EXPECT_MODULES_IN="$dist" \
    run_pytest "$dist" -p no:cacheprovider tests/unit tests/bus 2>&1 | tee "$runs/pytest.log"
  rc="${PIPESTATUS[0]}"
  set -e
  echo "suites: $(suites_line "$runs/pytest.log")" >>"$report"
  [ "$rc" -eq 0 ] || { echo "suites failed: pytest exit $rc" >>"$report"; return 1; }

  echo "== apt-get remove $package (armhf: dpkg --root, no maintainer scripts to run)"
  root_apt "$root" armhf apt-get remove -y -q -o DPkg::Options::=--root="$root" "$package" >"$runs/remove.log" 2>&1 || {
    cat "$runs/remove.log" >&2
    return 1
  }
  local status removed
  status="$(dpkg-query --root="$root" -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null || true)"
  removed="$(removal_report "$root" "$runs/before-the-run" "$status" "${files[@]}")" || {
    echo "$removed" >>"$report"
    return 1
  }
  echo "   none of its ${#files[@]} paths left, no bytecode written into $dist"
  echo "$removed" >>"$report"
}

for release in "${releases[@]}"; do
  for arch in "${arches[@]}"; do
    echo "== test-package on $release $arch"
    report="$runs/report-$release-$arch"
    : >"$report"
    start=$SECONDS
    # A subshell, so that errexit holds inside the function.
    set +e
    (set -e; "prove_$arch" "$release" "$report")
    rc=$?
    set -e
    took=$((SECONDS - start))
    line="$release $arch: $(report_line "$report" python); $(report_line "$report" suites); $took s"
    if [ "$rc" -eq 0 ]; then
      results+=("passed  $line")
    else
      results+=("FAILED  $line; $(grep -E '^(install failed|example failed|suites failed|removal failed)' "$report" | head -1)")
      failed+=("$release $arch")
    fi
    results+=("        apt pulled in: $(report_line "$report" pulled)")
    rm -rf "${runs:?}/$release-$arch"
  done
done

echo "== test-package on Debian's releases (roots in $ROOTS_DIR, $(du -sh "$ROOTS_DIR" | cut -f1)):"
printf "   %s\n" "${results[@]}"
for line in "${results[@]}"; do
  [[ "$line" == "        "* ]] || summary "test-package --release, $line"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "== test-package FAILED on: ${failed[*]}" >&2
  exit 1
fi
