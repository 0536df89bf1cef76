#!/bin/sh
# End-to-end check of the two release files on this machine, as root:
#   1. scripts/package.sh packs the program of BUILD_DIR into the .deb and the
#      tar.gz; lintian (pedantic) and shellcheck accept them;
#   2. the .deb is installed with apt-get, its program, man page, completion
#      and icon work; the kit writes policy files and a launcher, which an
#      upgrade keeps; on a set-up machine the upgrade's postinst runs
#      repair, which puts a hand-edited launcher right, and a repair that
#      fails does not fail the upgrade; while another command holds the kit
#      lock the upgrade ends without waiting for it, and with config.json
#      missing the repair says that it left the rest to the daily refresh;
#      the kit is set up for real with the tests' configuration server;
#      dpkg -r takes off the policy files, launchers and daily refresh but
#      keeps the setup code, configuration and log, and installing the
#      package again, the server gone, puts everything back as setup wrote
#      it; apt-get purge takes all of that away, the kit directory too, and
#      the package's files are gone; so does dpkg -P of a removed package;
#   3. the same with the tar.gz's install.sh (whose update runs repair too,
#      the kit lock held meanwhile) and uninstall.sh;
#   4. the machine is left as it was.
# Usage: check_packages.sh BUILD_DIR
# Exit code 77 (skipped): not root, no dpkg/apt, or the kit is in use here.
set -eu

src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: check_packages.sh BUILD_DIR}" && pwd)
# shellcheck source=tests/packaging/kit_checks.sh
. "$src/tests/packaging/kit_checks.sh"

[ "$(id -u)" -eq 0 ] || skip "installing packages needs root"
for tool in dpkg dpkg-deb dpkg-query apt-get; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not available"
done
for tool in lintian shellcheck man groff desktop-file-validate dpkg-shlibdeps bash unshare ip; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (run scripts/install-deps.sh)"
done

for f in $kit_files; do
    if [ -e "$f" ]; then
        skip "the kit is in use on this machine ($f exists); this check would remove it"
    fi
done
# package_present: dpkg has the package in any state but not-installed.
package_present() {
    dpkg-query -W -f='${db:Status-Abbrev}' orvanthe-browser 2>/dev/null | grep -q '^.[^n]'
}
if package_present; then
    skip "the package orvanthe-browser is installed on this machine"
fi

scratch=$(mktemp -d)
snapshot >"$scratch/before"
holder=""
cleanup() {
    status=$?
    if [ -n "$holder" ]; then
        kill "$holder" 2>/dev/null || true
    fi
    # Whatever failed, take the package and the tar.gz files off again.
    if package_present; then
        dpkg --purge orvanthe-browser >/dev/null 2>&1 || true
    fi
    if [ -x "$scratch/tree/uninstall.sh" ] && [ -e /usr/local/bin/orvanthe-browser ]; then
        "$scratch/tree/uninstall.sh" >/dev/null 2>&1 || true
    fi
    rm -rf "$scratch"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# What setup writes outside the kit directory on this machine, which has
# Chromium and no systemd, and its configuration.
kit_written="
/etc/chromium/policies/managed/orvanthe-browser.json
/etc/brave/policies/managed/orvanthe-browser.json
/usr/share/applications/orvanthe-browser-work.desktop
/usr/share/applications/orvanthe-browser-private.desktop
/etc/cron.daily/orvanthe-browser
"
# fingerprint: the kit's files outside its directory (every place it may
# write) and its configuration, with mode and content; Firefox's
# policies.json only with its mode, as what it carries depends on the file
# it replaced.
fingerprint() {
    for f in $kit_files $firefox_policies /var/lib/orvanthe-browser/config.json; do
        case "$f" in /var/lib/orvanthe-browser | /usr/local/*) continue ;; esac
        if [ "$f" = "$firefox_policies" ] && [ -f "$f" ]; then
            echo "$f $(stat -c %a "$f")"
        elif [ -f "$f" ]; then
            echo "$f $(stat -c %a "$f") $(sha256sum <"$f")"
        else
            echo "$f absent"
        fi
    done
}

# hold_lock: another process takes the kit lock, as a slow daily refresh
# holds it, and keeps it until release_lock.
hold_lock() {
    (exec 9>>/var/lib/orvanthe-browser/lock && flock -x 9 && exec sleep 600) &
    holder=$!
    tries=0
    while flock -n /var/lib/orvanthe-browser/lock true; do
        tries=$((tries + 1))
        [ "$tries" -lt 100 ] || fail "the stand-in holder did not take the kit lock"
        sleep 0.1
    done
}

# release_lock OUTPUT: the command run meanwhile ended while the holder still
# held the lock, and its repair said that it gave up on the lock.
release_lock() {
    kill -0 "$holder" 2>/dev/null || { cat "$1"; fail "the lock holder ended before the update did"; }
    kill "$holder"
    wait "$holder" 2>/dev/null || true
    holder=""
    grep -q 'is still running after 30 seconds; repair stopped without changing anything' "$1" ||
        { cat "$1"; fail "the update's repair did not give up on the held lock"; }
    grep -q 'sudo orvanthe-browser repair' "$1" || { cat "$1"; fail "the update did not say what to run later"; }
}

step "pack the program of $build"
"$src/scripts/package.sh" --no-build --build-dir "$build" --out "$scratch/dist" || fail "package.sh failed"
deb=$scratch/dist/orvanthe-browser_${version}_$arch.deb
tarball=$scratch/dist/orvanthe-browser-$version-linux-$arch.tar.gz
[ -f "$deb" ] || fail "$deb was not written"
[ -f "$tarball" ] || fail "$tarball was not written"
dpkg-deb -f "$deb" Package Version Architecture >"$scratch/fields"
printf 'Package: orvanthe-browser\nVersion: %s\nArchitecture: %s\n' "$version" "$arch" | cmp -s - "$scratch/fields" ||
    fail "unexpected package fields: $(cat "$scratch/fields")"
depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends" | grep -q 'libc6' || fail "Depends lacks the C library: $depends"
for lib in libcurl4 libssl3; do # opened at run time, so not found by dpkg-shlibdeps
    echo "$depends" | grep -q "$lib" || fail "Depends lacks $lib: $depends"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = "desktop-file-utils, libnotify-bin" ] ||
    fail "unexpected Recommends: $(dpkg-deb -f "$deb" Recommends)"

step "lintian --pedantic"
lintian --pedantic --info --display-experimental --fail-on error,warning,info,pedantic "$deb" >"$scratch/lintian" 2>&1 ||
    { cat "$scratch/lintian"; fail "lintian complains about the package"; }
if grep -E '^[EWIPX]: ' "$scratch/lintian"; then
    fail "lintian reports tags"
fi

step "shellcheck"
mkdir "$scratch/control"
dpkg-deb -e "$deb" "$scratch/control"
tar -C "$scratch" -xzf "$tarball"
mv "$scratch/orvanthe-browser-$version-linux-$arch" "$scratch/tree"
for f in install.sh uninstall.sh orvanthe-browser orvanthe-browser.1 orvanthe-browser.bash-completion \
    orvanthe-browser.svg LICENSE; do
    [ -f "$scratch/tree/$f" ] || fail "the tar.gz lacks $f"
done
shellcheck "$scratch/tree/install.sh" "$scratch/tree/uninstall.sh" "$scratch/control/prerm" "$scratch/control/postinst" \
    "$scratch/control/postrm" ||
    fail "shellcheck complains about the scripts"
shellcheck -s bash "$scratch/tree/orvanthe-browser.bash-completion" || fail "shellcheck complains about the completion"


step "apt-get install the .deb"
apt_options="-y -q -o DPkg::Lock::Timeout=300 --no-install-recommends"
# A local package whose dependencies are all installed needs no network;
# apt-get is used only when it would install nothing else.
# shellcheck disable=SC2086
apt-get install -s $apt_options "$deb" >"$scratch/simulation" 2>&1 || true
if [ "$(grep -c '^Inst ' "$scratch/simulation")" = 1 ] && grep -q '^Inst orvanthe-browser ' "$scratch/simulation"; then
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install $apt_options "$deb" >"$scratch/install" 2>&1 ||
        { cat "$scratch/install"; fail "apt-get install failed"; }
else
    echo "apt-get would install more than the package; using dpkg -i instead:"
    cat "$scratch/simulation"
    dpkg -i "$deb" >"$scratch/install" 2>&1 || { cat "$scratch/install"; fail "dpkg -i failed"; }
fi
dpkg-query -W -f='${db:Status-Abbrev}' orvanthe-browser | grep -q '^ii' || fail "the package is not installed"
dpkg-query -L orvanthe-browser >"$scratch/deb-files"
check_installed /usr/bin/orvanthe-browser /usr/share/man/man1/orvanthe-browser.1.gz \
    /usr/share/bash-completion/completions/orvanthe-browser /usr/share
make_footprint /usr/bin/orvanthe-browser

step "dpkg -i the same .deb again: an upgrade keeps what the kit wrote"
dpkg -i "$deb" >"$scratch/reinstall" 2>&1 || { cat "$scratch/reinstall"; fail "dpkg -i of the installed package failed"; }
check_upgrade_kept "$scratch/reinstall"

step "an upgrade of a set-up machine runs repair: a hand-edited launcher is put right"
set_up_by_hand /usr/bin/orvanthe-browser
edit_launcher
dpkg -i "$deb" >"$scratch/reinstall" 2>&1 || { cat "$scratch/reinstall"; fail "dpkg -i of the installed package failed"; }
check_launcher_put_right /usr/bin/orvanthe-browser "$scratch/reinstall"

step "a repair that fails does not fail the upgrade"
private=/usr/share/applications/orvanthe-browser-private.desktop
rm "$private" && mkdir "$private" # a launcher that cannot be written
rc=0
dpkg -i "$deb" >"$scratch/reinstall" 2>&1 || rc=$?
rmdir "$private"
[ "$rc" -eq 0 ] || { cat "$scratch/reinstall"; fail "a failed repair failed the upgrade (exit code $rc)"; }
grep -q '"orvanthe-browser repair" ended with exit code 1;.* The package is installed anyway.' "$scratch/reinstall" ||
    { cat "$scratch/reinstall"; fail "the postinst did not say that the repair failed"; }

step "an upgrade while another command holds the kit lock ends without waiting for it"
edit_launcher
hold_lock
rc=0
dpkg -i "$deb" >"$scratch/reinstall" 2>&1 || rc=$?
release_lock "$scratch/reinstall"
[ "$rc" -eq 0 ] || { cat "$scratch/reinstall"; fail "an upgrade under a held lock failed (exit code $rc)"; }
grep -q '"orvanthe-browser repair" ended with exit code 1;' "$scratch/reinstall" ||
    { cat "$scratch/reinstall"; fail "the postinst did not say that the repair gave up"; }
grep -qx "Exec=/usr/bin/xterm" /usr/share/applications/orvanthe-browser-work.desktop ||
    fail "the repair that gave up on the lock changed the launcher"

step "an upgrade with config.json missing: the repair does the rest offline and says what it left"
rm /var/lib/orvanthe-browser/config.json
rc=0
dpkg -i "$deb" >"$scratch/reinstall" 2>&1 || rc=$?
[ "$rc" -eq 0 ] || { cat "$scratch/reinstall"; fail "an upgrade without config.json failed (exit code $rc)"; }
check_launcher_put_right /usr/bin/orvanthe-browser "$scratch/reinstall"
grep -q 'config.json is missing, and with --offline repair does not ask the configuration server' "$scratch/reinstall" ||
    { cat "$scratch/reinstall"; fail "the offline repair did not say what it left undone"; }
[ ! -e /var/lib/orvanthe-browser/config.json ] || fail "the offline repair wrote config.json"
install -m 0644 "$src/examples/minimal.json" /var/lib/orvanthe-browser/config.json

step "setup with the configuration server"
mkdir "$scratch/ns"
unshare --mount --net --pid --fork --kill-child bash "$src/tests/packaging/setup_with_server.sh" "$build" \
    "$scratch/ns" /usr/bin/orvanthe-browser >"$scratch/setup" 2>&1 </dev/null ||
    { cat "$scratch/setup"; fail "setup with the test server failed"; }
for f in $kit_written /var/lib/orvanthe-browser/setup-code.txt; do
    [ -f "$f" ] || { cat "$scratch/setup"; fail "setup did not write $f"; }
done
fingerprint >"$scratch/set-up"

step "dpkg -r keeps the setup code, configuration and log and removes the rest"
dpkg -r orvanthe-browser >"$scratch/remove" 2>&1 || { cat "$scratch/remove"; fail "dpkg -r failed"; }
dpkg-query -W -f='${db:Status-Abbrev}' orvanthe-browser | grep -q '^rc' ||
    fail "the removed package is not in the config-files state: $(dpkg-query -W -f='${db:Status-Abbrev}' orvanthe-browser)"
[ ! -e /usr/bin/orvanthe-browser ] || fail "dpkg -r left the program"
for f in $kit_written; do
    [ ! -e "$f" ] || { cat "$scratch/remove"; fail "dpkg -r left $f"; }
done
for f in setup-code.txt config.json log.txt state.json; do
    [ -f "/var/lib/orvanthe-browser/$f" ] || { cat "$scratch/remove"; fail "dpkg -r removed /var/lib/orvanthe-browser/$f"; }
done
grep -q '"setup_kept": true' /var/lib/orvanthe-browser/state.json ||
    fail "the kept state does not say that the setup was kept: $(cat /var/lib/orvanthe-browser/state.json)"

step "dpkg -i after dpkg -r puts everything back offline, the server gone"
dpkg -i "$deb" >"$scratch/restore" 2>&1 || { cat "$scratch/restore"; fail "dpkg -i after dpkg -r failed"; }
grep -q 'repair: the kit was removed with its setup kept; putting it back' "$scratch/restore" ||
    { cat "$scratch/restore"; fail "the postinst did not run repair on the kept setup"; }
if grep -q -e 'asking for the configuration' -e 'ended with exit code' "$scratch/restore"; then
    cat "$scratch/restore"
    fail "the repair after a removal asked the server or failed"
fi
fingerprint >"$scratch/restored"
diff -u "$scratch/set-up" "$scratch/restored" || fail "the reinstallation did not put the kit's files back as setup wrote them"
/usr/bin/orvanthe-browser status >"$scratch/status" || fail "status failed"
grep -q '^client:     ' "$scratch/status" || { cat "$scratch/status"; fail "status does not show the client after the reinstallation"; }
if grep -q '"setup_kept"' /var/lib/orvanthe-browser/state.json; then
    fail "the state still says that only the setup was kept"
fi

step "apt-get purge"
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive apt-get purge $apt_options orvanthe-browser >"$scratch/purge" 2>&1 ||
    { cat "$scratch/purge"; fail "apt-get purge failed"; }
grep -q 'launchers: removed /usr/share/applications/orvanthe-browser-work.desktop' "$scratch/purge" ||
    { cat "$scratch/purge"; fail "the prerm did not run orvanthe-browser uninstall"; }
if package_present; then
    fail "the package is still known to dpkg: $(dpkg-query -W -f='${db:Status-Abbrev}' orvanthe-browser)"
fi
while read -r f; do
    # Directories are shared with other packages; files must be gone.
    if [ -e "$f" ] && [ ! -d "$f" ]; then
        fail "$f of the package is still there"
    fi
done <"$scratch/deb-files"
check_removed "apt-get purge"

step "dpkg -P of a removed package deletes the kit directory"
dpkg -i "$deb" >"$scratch/install" 2>&1 || { cat "$scratch/install"; fail "dpkg -i failed"; }
make_footprint /usr/bin/orvanthe-browser
set_up_by_hand /usr/bin/orvanthe-browser
dpkg -r orvanthe-browser >"$scratch/remove" 2>&1 || { cat "$scratch/remove"; fail "dpkg -r failed"; }
[ -f /var/lib/orvanthe-browser/setup-code.txt ] || { cat "$scratch/remove"; fail "dpkg -r removed the setup code"; }
dpkg -P orvanthe-browser >"$scratch/purge" 2>&1 || { cat "$scratch/purge"; fail "dpkg -P failed"; }
if package_present; then
    fail "the package is still known to dpkg: $(dpkg-query -W -f='${db:Status-Abbrev}' orvanthe-browser)"
fi
check_removed "dpkg -P"

step "the tar.gz: install.sh twice"
"$scratch/tree/install.sh" >"$scratch/install-tar" 2>&1 || { cat "$scratch/install-tar"; fail "install.sh failed"; }
snapshot >"$scratch/installed-once"
"$scratch/tree/install.sh" >"$scratch/install-tar" 2>&1 || { cat "$scratch/install-tar"; fail "install.sh failed the second time"; }
snapshot >"$scratch/installed-twice"
diff -u "$scratch/installed-once" "$scratch/installed-twice" || fail "a second install.sh changed what is installed"
cmp -s "$scratch/tree/orvanthe-browser" /usr/local/bin/orvanthe-browser || fail "install.sh did not install the program"
check_installed /usr/local/bin/orvanthe-browser /usr/local/share/man/man1/orvanthe-browser.1 \
    /usr/local/share/bash-completion/completions/orvanthe-browser /usr/local/share
make_footprint /usr/local/bin/orvanthe-browser

step "the tar.gz: install.sh on a set-up machine runs repair"
set_up_by_hand /usr/local/bin/orvanthe-browser
edit_launcher
"$scratch/tree/install.sh" >"$scratch/install-tar" 2>&1 || { cat "$scratch/install-tar"; fail "install.sh failed on a set-up machine"; }
check_launcher_put_right /usr/local/bin/orvanthe-browser "$scratch/install-tar"

step "the tar.gz: install.sh while another command holds the kit lock ends without waiting for it"
hold_lock
"$scratch/tree/install.sh" >"$scratch/install-tar" 2>&1 || { cat "$scratch/install-tar"; fail "install.sh failed under a held lock"; }
release_lock "$scratch/install-tar"

step "the tar.gz: uninstall.sh"
"$scratch/tree/uninstall.sh" >"$scratch/uninstall-tar" 2>&1 || { cat "$scratch/uninstall-tar"; fail "uninstall.sh failed"; }
grep -q 'uninstall: deleted /var/lib/orvanthe-browser/state.json' "$scratch/uninstall-tar" ||
    { cat "$scratch/uninstall-tar"; fail "uninstall.sh did not run orvanthe-browser uninstall"; }
check_removed "uninstall.sh"

echo "packages: 2 passed, 0 failed"
