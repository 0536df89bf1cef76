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
#      apt-get purge runs the prerm, which takes all of that away, and the
#      package's files are gone;
#   3. the same with the tar.gz's install.sh (whose update runs repair too,
#      the kit lock held meanwhile) and uninstall.sh;
#   4. the machine is left as it was.
# Usage: check_packages.sh BUILD_DIR
# Exit code 77 (skipped): not root, no dpkg/apt, or the kit is in use here.
set -eu

src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: check_packages.sh BUILD_DIR}" && pwd)

skip() {
    echo "skipped: $*"
    exit 77
}
fail() {
    echo "FAIL: $*"
    exit 1
}
step() {
    echo "--- $*"
}

[ "$(id -u)" -eq 0 ] || skip "installing packages needs root"
for tool in dpkg dpkg-deb dpkg-query apt-get; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not available"
done
for tool in lintian shellcheck man groff desktop-file-validate dpkg-shlibdeps bash; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (run scripts/install-deps.sh)"
done

# Everything the kit writes under its standard names. If any of it is here,
# the kit is in use on this machine, and the removals below would take it away.
kit_files="
/var/lib/orvanthe-browser
/etc/opt/chrome/policies/managed/orvanthe-browser.json
/etc/chromium/policies/managed/orvanthe-browser.json
/etc/opt/edge/policies/managed/orvanthe-browser.json
/etc/brave/policies/managed/orvanthe-browser.json
/usr/share/applications/orvanthe-browser-work.desktop
/usr/share/applications/orvanthe-browser-private.desktop
/etc/systemd/system/orvanthe-browser.service
/etc/systemd/system/orvanthe-browser.timer
/etc/cron.daily/orvanthe-browser
/usr/local/bin/orvanthe-browser
/usr/local/share/orvanthe-browser
"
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

# The directories that the package, install.sh or the kit may create, and every
# path with the kit's name: before and after must be the same.
watched_dirs="
/usr/share/bash-completion /usr/share/bash-completion/completions
/usr/share/icons /usr/share/icons/hicolor /usr/share/icons/hicolor/scalable /usr/share/icons/hicolor/scalable/apps
/usr/share/lintian /usr/share/lintian/overrides /usr/share/man/man1 /usr/share/doc/orvanthe-browser
/usr/local/bin /usr/local/share /usr/local/share/man /usr/local/share/man/man1
/usr/local/share/bash-completion /usr/local/share/bash-completion/completions
/usr/local/share/icons /usr/local/share/icons/hicolor /usr/local/share/icons/hicolor/scalable
/usr/local/share/icons/hicolor/scalable/apps /usr/local/share/orvanthe-browser
/etc/opt /etc/opt/chrome /etc/opt/chrome/policies /etc/opt/chrome/policies/managed
/etc/chromium /etc/chromium/policies /etc/chromium/policies/managed
/etc/opt/edge /etc/opt/edge/policies /etc/opt/edge/policies/managed
/etc/brave /etc/brave/policies /etc/brave/policies/managed
/etc/firefox /etc/firefox/policies
/usr/share/applications /var/lib/orvanthe-browser
"
# Firefox's policies.json may be another tool's, which the kit leaves as it
# is: whatever is there before must be there, unchanged, after.
firefox_policies=/etc/firefox/policies/policies.json
snapshot() {
    for d in $watched_dirs; do
        [ -d "$d" ] && echo "dir $d"
    done
    if [ -f "$firefox_policies" ]; then
        echo "$firefox_policies: $(sha256sum <"$firefox_policies")"
    else
        echo "$firefox_policies: absent"
    fi
    find /usr /etc /var/lib/orvanthe-browser -xdev -name '*orvanthe*' 2>/dev/null | LC_ALL=C sort
    echo "mimeinfo.cache: $([ -e /usr/share/applications/mimeinfo.cache ] && echo present || echo absent)"
}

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

version_line=$("$build/orvanthe-browser" version)
version=$(echo "$version_line" | sed -n 's/^orvanthe-browser \([0-9.]*\) (linux\/\([a-z0-9]*\))$/\1/p')
arch=$(echo "$version_line" | sed -n 's/^orvanthe-browser \([0-9.]*\) (linux\/\([a-z0-9]*\))$/\2/p')
if [ -z "$version" ] || [ -z "$arch" ]; then
    fail "unexpected version line: $version_line"
fi

step "pack the program of $build"
"$src/scripts/package.sh" --no-build --build-dir "$build" --out "$scratch/dist" || fail "package.sh failed"
deb=$scratch/dist/OrvantheBrowser-$arch.deb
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
shellcheck "$scratch/tree/install.sh" "$scratch/tree/uninstall.sh" "$scratch/control/prerm" "$scratch/control/postinst" ||
    fail "shellcheck complains about the scripts"
shellcheck -s bash "$scratch/tree/orvanthe-browser.bash-completion" || fail "shellcheck complains about the completion"

# check_installed PROGRAM MAN_PAGE COMPLETION ICON_BASE: the installed kit works.
check_installed() {
    [ "$("$1" version)" = "$version_line" ] || fail "$1 version gave: $("$1" version)"
    "$1" status >"$scratch/status" || fail "$1 status failed"
    [ "$(head -n 1 "$scratch/status")" = "$version_line" ] || fail "unexpected status report: $(cat "$scratch/status")"
    grep -q '^log: ' "$scratch/status" || fail "unexpected status report: $(cat "$scratch/status")"
    # /usr/local/man is a link to /usr/local/share/man on Debian.
    [ "$(readlink -f "$(man -w orvanthe-browser)")" = "$2" ] ||
        fail "man -w orvanthe-browser gave $(man -w orvanthe-browser 2>&1), not $2"
    LC_ALL=C.UTF-8 man orvanthe-browser 2>/dev/null | grep -q "EXIT STATUS" || fail "man orvanthe-browser shows no page"
    bash "$src/tests/packaging/check_completion.sh" "$3" || fail "the completion $3 does not work"
    check_icon "$4"
}

# check_icon BASE: the icon orvanthe-browser resolves through the hicolor theme,
# looked up as desktops do (the theme's directories in each data directory),
# to the file under BASE.
check_icon() {
    index=/usr/share/icons/hicolor/index.theme
    [ -f "$index" ] || fail "$index is missing (Debian package hicolor-icon-theme)"
    found=""
    for dir in $(sed -n 's/^Directories=//p' "$index" | tr ',' ' '); do
        for base in /usr/local/share /usr/share; do
            for ext in png svg xpm; do
                f=$base/icons/hicolor/$dir/orvanthe-browser.$ext
                [ -z "$found" ] && [ -f "$f" ] && found=$f
            done
        done
    done
    [ "$found" = "$1/icons/hicolor/scalable/apps/orvanthe-browser.svg" ] ||
        fail "the icon orvanthe-browser resolves to \"$found\", not to the file under $1"
}

# make_footprint PROGRAM: the kit writes its policy files, and a launcher is
# put beside them, so that the removal has something to take away.
make_footprint() {
    "$1" apply --config "$src/examples/minimal.json" >"$scratch/apply" 2>&1 ||
        { cat "$scratch/apply"; fail "$1 apply failed"; }
    [ -f /etc/brave/policies/managed/orvanthe-browser.json ] || fail "apply wrote no policy file for Brave"
    [ -f /var/lib/orvanthe-browser/state.json ] || fail "apply saved no state"
    # A launcher as the kit writes it for setup.
    launcher=/usr/share/applications/orvanthe-browser-work.desktop
    cat >"$launcher" <<EOF
[Desktop Entry]
Version=1.5
Type=Application
Name=Minimal Example Work
GenericName=Managed web browser
Comment=Open Chromium with the Minimal Example work settings (webmail, password vault, threat filter, bookmarks)
Exec=$1 launch work
TryExec=$1
Icon=orvanthe-browser
Terminal=false
Categories=Network;WebBrowser;
Keywords=Orvanthe;browser;work;
StartupNotify=false
X-Orvanthe-Kit=$version
EOF
    # desktop-file-validate of Debian 12 does not know Version=1.5 yet; any
    # other complaint counts.
    complaints=$(desktop-file-validate "$launcher" 2>&1 |
        grep -v 'value "1.5" for key "Version" in group "Desktop Entry" is not a known version' || true)
    if [ -n "$complaints" ]; then
        echo "$complaints"
        fail "desktop-file-validate complains about the launcher"
    fi
}

# set_up_by_hand PROGRAM: the machine as a setup leaves it, without a
# server: the footprint's state names the launcher browser, the stored
# configuration is there, and repair puts the rest in place (the private
# launcher, the daily refresh).
set_up_by_hand() {
    install -m 0644 "$src/examples/minimal.json" /var/lib/orvanthe-browser/config.json
    sed -i 's/"browser": ""/"browser": "chromium"/' /var/lib/orvanthe-browser/state.json
    "$1" repair >"$scratch/repair" 2>&1 || { cat "$scratch/repair"; fail "$1 repair failed"; }
    [ -f /usr/share/applications/orvanthe-browser-private.desktop ] ||
        { cat "$scratch/repair"; fail "repair did not write the private launcher"; }
    "$1" repair --what-if --detailed-exitcode >"$scratch/repair" 2>&1 ||
        { cat "$scratch/repair"; fail "a second repair would still change something"; }
}

# edit_launcher: a hand edit that makes the menu entry run another program.
edit_launcher() {
    sed -i 's|^Exec=.*|Exec=/usr/bin/xterm|' /usr/share/applications/orvanthe-browser-work.desktop
}

# check_launcher_put_right PROGRAM OUTPUT: the update's repair wrote the
# launcher back.
check_launcher_put_right() {
    grep -q 'launchers: wrote /usr/share/applications/orvanthe-browser-work.desktop' "$2" ||
        { cat "$2"; fail "the update did not run repair"; }
    grep -qx "Exec=$1 launch work" /usr/share/applications/orvanthe-browser-work.desktop ||
        fail "the update's repair did not put the launcher right: $(grep '^Exec=' /usr/share/applications/orvanthe-browser-work.desktop)"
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

# check_removed: nothing of the kit is left, and the machine is as before.
check_removed() {
    for f in $kit_files; do
        if [ -e "$f" ]; then
            fail "$f is still there after $1"
        fi
    done
    snapshot >"$scratch/after"
    diff -u "$scratch/before" "$scratch/after" || fail "the machine is not as it was after $1"
}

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
if grep -q 'uninstall: deleted' "$scratch/reinstall"; then
    cat "$scratch/reinstall"
    fail "the prerm ran orvanthe-browser uninstall on an upgrade"
fi
for f in /var/lib/orvanthe-browser/state.json /etc/brave/policies/managed/orvanthe-browser.json \
    /usr/share/applications/orvanthe-browser-work.desktop; do
    [ -f "$f" ] || fail "an upgrade removed $f"
done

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

step "apt-get purge"
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive apt-get purge $apt_options orvanthe-browser >"$scratch/purge" 2>&1 ||
    { cat "$scratch/purge"; fail "apt-get purge failed"; }
grep -q 'uninstall: deleted /var/lib/orvanthe-browser/state.json' "$scratch/purge" ||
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
