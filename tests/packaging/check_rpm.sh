#!/bin/bash
# End-to-end check of the rpm for Fedora and its family, as root:
#   1. scripts/package.sh packs the program of BUILD_DIR into
#      orvanthe-browser-<version>-1.<arch>.rpm; its requirements name
#      libcurl and libcrypto as Fedora does and keep the C library's symbol
#      versions; it holds what the .deb holds; rpmlint (with the kit's
#      Fedora rules) and shellcheck (its scriptlets) accept it;
#   2. in private mount, network and process namespaces whose /usr, /etc
#      and /var are overlays of this machine's, so that rpm installs into
#      the real places and its scriptlets run as they would on a Fedora
#      desktop: rpm -i, the program, man page, completion and icon work;
#      an upgrade (rpm -U of the package again) keeps what the kit wrote,
#      runs repair on a set-up machine and goes on when repair fails; rpm -e
#      runs uninstall and takes all of that away, and goes on when uninstall
#      fails;
#   3. this machine is left as it was (the overlays take every change).
# Usage: check_rpm.sh BUILD_DIR
# Exit code 77 (skipped): not root, namespaces cannot be made here, or the
# kit is in use on this machine.
set -eu

src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: check_rpm.sh BUILD_DIR}" && pwd)
# shellcheck source=tests/packaging/kit_checks.sh
. "$src/tests/packaging/kit_checks.sh"

# Fedora's database place, inside the overlay of /var; never Debian's
# default (root's home), which is on no overlay.
rpm_db() {
    rpm --dbpath /var/lib/rpm "$@"
}
# rpm -qp for the package file, with a database of the scratch directory.
rpm_query() {
    rpm --dbpath "$scratch/rpmdb" -qp "$@" "$rpm_file"
}

# The package's scriptlets on the stored kit, as a Fedora machine runs them.
# ---------------------------------------------------------------------------
inside() {
    scratch=$1 rpm_file=$2
    # shellcheck source=scripts/lib/sandbox.sh
    . "$src/scripts/lib/sandbox.sh"
    die() { fail "$*"; }
    sandbox_overlay "$scratch/ns" /usr /etc /var
    for d in /usr /etc /var; do
        [ "$(findmnt -n -o FSTYPE --mountpoint "$d")" = overlay ] || fail "$d is not an overlay"
    done
    sandbox_system
    snapshot >"$scratch/before"
    rpm_db --initdb

    step "rpm -i"
    # This Debian machine's rpm database knows none of the C library,
    # libcurl or libcrypto, which Fedora's packages provide.
    rpm_db -i --nodeps "$rpm_file" >"$scratch/install" 2>&1 || { cat "$scratch/install"; fail "rpm -i failed"; }
    rpm_db -q orvanthe-browser >/dev/null || fail "rpm does not know the package"
    rpm_db -ql orvanthe-browser >"$scratch/rpm-files"
    check_installed /usr/bin/orvanthe-browser /usr/share/man/man1/orvanthe-browser.1.gz \
        /usr/share/bash-completion/completions/orvanthe-browser /usr/share
    cmp -s "$src/LICENSE" /usr/share/licenses/orvanthe-browser/LICENSE || fail "the licence is not installed"
    make_footprint /usr/bin/orvanthe-browser

    check_upgrades
    check_erase
}

# check_upgrades: rpm -U of the installed package again, as an upgrade.
check_upgrades() {
    step "rpm -U of the same package: an upgrade keeps what the kit wrote"
    upgrade "$scratch/upgrade"
    check_upgrade_kept "$scratch/upgrade"

    step "an upgrade of a set-up machine runs repair --offline --lock-wait 30"
    set_up_by_hand /usr/bin/orvanthe-browser
    edit_launcher
    upgrade "$scratch/upgrade"
    check_launcher_put_right /usr/bin/orvanthe-browser "$scratch/upgrade"

    step "a repair that fails does not fail the upgrade"
    private=/usr/share/applications/orvanthe-browser-private.desktop
    rm -f "$private" && mkdir "$private" # a launcher that cannot be written
    upgrade "$scratch/upgrade"
    rmdir "$private"
    expect_report "$scratch/upgrade" \
        "\"orvanthe-browser repair\" ended with exit code 1;.* The package is installed anyway."
}

# check_erase: rpm -e takes the kit's files away with the package's, and
# goes on when uninstall fails.
check_erase() {
    step "rpm -e"
    rpm_db -e orvanthe-browser >"$scratch/erase" 2>&1 || { cat "$scratch/erase"; fail "rpm -e failed"; }
    grep -q 'uninstall: deleted /var/lib/orvanthe-browser/state.json' "$scratch/erase" ||
        { cat "$scratch/erase"; fail "the scriptlets did not run orvanthe-browser uninstall"; }
    rpm_db -q orvanthe-browser >/dev/null 2>&1 && fail "rpm still knows the package"
    while read -r f; do
        # Directories are shared with other packages; files must be gone.
        if [ -e "$f" ] && [ ! -d "$f" ]; then
            fail "$f of the package is still there"
        fi
    done <"$scratch/rpm-files"
    check_removed "rpm -e"

    step "an uninstall that fails does not fail the erase"
    rpm_db -i --nodeps "$rpm_file" >"$scratch/install" 2>&1 || { cat "$scratch/install"; fail "rpm -i failed"; }
    make_footprint /usr/bin/orvanthe-browser
    break_uninstall
    rc=0
    rpm_db -e orvanthe-browser >"$scratch/erase" 2>&1 || rc=$?
    [ "$rc" -eq 0 ] || { cat "$scratch/erase"; fail "a failed uninstall failed the erase (exit code $rc)"; }
    expect_report "$scratch/erase" \
        '"orvanthe-browser uninstall --quiet" ended with exit code [1-9][0-9]*;.* The package is removed anyway.'
    rpm_db -q orvanthe-browser >/dev/null 2>&1 && fail "rpm still knows the package"
    [ ! -e /usr/bin/orvanthe-browser ] || fail "the erase left the program"
}

# upgrade OUTPUT: rpm -U of the installed package again, which must succeed.
upgrade() {
    rpm_db -U --replacepkgs --nodeps "$rpm_file" >"$1" 2>&1 || { cat "$1"; fail "rpm -U failed"; }
    rpm_db -q orvanthe-browser >/dev/null || fail "the package is not installed after rpm -U"
}

# expect_report OUTPUT PATTERN: the scriptlet said what failed.
expect_report() {
    grep -q "$2" "$1" || { cat "$1"; fail "the scriptlet did not report the failure: $2"; }
}

# break_uninstall: a launcher that cannot be removed (a directory with a
# file in it in its place), so that uninstall ends with an error.
break_uninstall() {
    launcher=/usr/share/applications/orvanthe-browser-work.desktop
    rm "$launcher"
    mkdir "$launcher"
    touch "$launcher/in-the-way"
}

if [ "${2:-}" = --inside ]; then
    inside "$3" "$4"
    exit 0
fi

# On this machine: pack, read the package, then the namespaces.
# ---------------------------------------------------------------------------
[ "$(id -u)" -eq 0 ] || skip "installing the rpm in private namespaces needs root"
for tool in rpm rpmbuild rpmlint shellcheck man groff desktop-file-validate dpkg-shlibdeps unshare findmnt; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (run scripts/install-deps.sh)"
done
for f in $kit_files; do
    [ -e "$f" ] && skip "the kit is in use on this machine ($f exists)"
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 1' INT TERM
mkdir "$scratch/probe" "$scratch/probe-upper" "$scratch/probe-work"
# shellcheck disable=SC2016 # $1 is the inner shell's
unshare --mount --net --pid --fork --kill-child sh -c 'ip link set lo up &&
    mount -t overlay ovb-probe -o "lowerdir=/usr,upperdir=$1-upper,workdir=$1-work" "$1"' sh "$scratch/probe" \
    >/dev/null 2>&1 </dev/null || skip "this machine does not let root make namespaces with overlays"
machine_snapshot() {
    snapshot
    # rpm's databases, Debian's default (root's home) and Fedora's place:
    # their files, which a query would make or touch.
    find /root/.rpmdb /var/lib/rpm 2>/dev/null | LC_ALL=C sort
}
machine_snapshot >"$scratch/machine-before"

step "pack the program of $build"
"$src/scripts/package.sh" --no-build --build-dir "$build" --out "$scratch/dist" >"$scratch/package" 2>&1 ||
    { cat "$scratch/package"; fail "package.sh failed"; }
case "$arch" in
    amd64) rpm_arch=x86_64 ;;
    arm64) rpm_arch=aarch64 ;;
    *) skip "no rpm for $arch" ;;
esac
rpm_file=$scratch/dist/orvanthe-browser-$version-1.$rpm_arch.rpm
[ -f "$rpm_file" ] || fail "$rpm_file was not written"
tags=$(rpm_query --qf '%{NAME} %{VERSION} %{RELEASE} %{ARCH} %{LICENSE}')
[ "$tags" = "orvanthe-browser $version 1 $rpm_arch MIT" ] || fail "unexpected package tags: $tags"

step "requirements"
rpm_query -R >"$scratch/requires"
# libcurl and libcrypto are opened at run time, so not among rpm's
# automatic requirements; the C library's symbol versions are.
for want in 'libcurl\.so\.4()(64bit)' 'libcrypto\.so\.3()(64bit)' 'libc\.so\.6(GLIBC_2\.[0-9.]*)(64bit)' \
    '(libcurl >= 7\.85\.0 or libcurl-minimal >= 7\.85\.0)'; do
    grep -qx "$want" "$scratch/requires" || { cat "$scratch/requires"; fail "the rpm does not require $want"; }
done

step "the rpm holds what the .deb holds"
rpm_query -l | grep -v '^/usr/share/licenses/' | LC_ALL=C sort >"$scratch/rpm-list"
dpkg-deb -c "$scratch/dist/orvanthe-browser_${version}_$arch.deb" | awk '$1 !~ /^d/ {print substr($6, 2)}' |
    grep -v -e '^/usr/share/doc/' -e '^/usr/share/lintian/' | LC_ALL=C sort >"$scratch/deb-list"
diff -u "$scratch/deb-list" "$scratch/rpm-list" || fail "the rpm's files differ from the .deb's"
rpm_query -l | grep -qx /usr/share/licenses/orvanthe-browser/LICENSE || fail "the rpm has no licence"

step "rpmlint"
# rpmlint opens rpm's database in the home directory: a scratch one.
mkdir "$scratch/home"
HOME=$scratch/home rpmlint --config "$src/packaging/rpm/rpmlint.toml" "$rpm_file" >"$scratch/rpmlint" 2>&1 ||
    { cat "$scratch/rpmlint"; fail "rpmlint complains about the package"; }
grep -q ' 0 errors, 0 warnings' "$scratch/rpmlint" || { cat "$scratch/rpmlint"; fail "rpmlint reports findings"; }

step "shellcheck of the scriptlets"
for which in POSTIN PREUN; do
    rpm_query --qf "%{${which}PROG}" | grep -qx /bin/sh || fail "the $which scriptlet does not run with /bin/sh"
    { echo '#!/bin/sh'; rpm_query --qf "%{$which}"; } >"$scratch/$which.sh"
    shellcheck "$scratch/$which.sh" || fail "shellcheck complains about the $which scriptlet"
done

if ! unshare --mount --net --pid --fork --kill-child \
    bash "$0" "$build" --inside "$scratch" "$rpm_file" </dev/null; then
    fail "the rpm on the throw-away root (above)"
fi
machine_snapshot >"$scratch/machine-after"
diff -u "$scratch/machine-before" "$scratch/machine-after" || fail "this machine is not as it was"
echo "rpm: 1 passed, 0 failed"
