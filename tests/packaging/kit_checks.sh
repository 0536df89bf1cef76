# shellcheck shell=sh
# What the package tests (check_packages.sh for the .deb and the tar.gz,
# check_rpm.sh for the rpm) share: the kit installed on a machine, used,
# updated and removed. Sourced once src (the source tree) and build (the
# build directory) are set, which gives version_line, version and arch of
# the built program; the checks below write into the caller's scratch.
# shellcheck disable=SC2154 # src, build and scratch are the caller's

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

version_line=$("$build/orvanthe-browser" version)
version=$(echo "$version_line" | sed -n 's/^orvanthe-browser \([0-9.]*\) (linux\/\([a-z0-9]*\))$/\1/p')
arch=$(echo "$version_line" | sed -n 's/^orvanthe-browser \([0-9.]*\) (linux\/\([a-z0-9]*\))$/\2/p')
if [ -z "$version" ] || [ -z "$arch" ]; then
    fail "unexpected version line: $version_line"
fi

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
# configuration and setup code are there, and repair puts the rest in place
# (the private launcher, the daily refresh); without the code repair could
# not finish.
set_up_by_hand() {
    install -m 0644 "$src/examples/minimal.json" /var/lib/orvanthe-browser/config.json
    (umask 077 && echo K7PQ-M2XR-9TZD >/var/lib/orvanthe-browser/setup-code.txt)
    sed -i 's/"browser": ""/"browser": "chromium"/' /var/lib/orvanthe-browser/state.json
    "$1" repair >"$scratch/repair" 2>&1 || { cat "$scratch/repair"; fail "$1 repair failed"; }
    [ -f /usr/share/applications/orvanthe-browser-private.desktop ] ||
        { cat "$scratch/repair"; fail "repair did not write the private launcher"; }
    "$1" repair --what-if --detailed-exitcode >"$scratch/repair" 2>&1 ||
        { cat "$scratch/repair"; fail "a second repair would still change something"; }
}

# check_upgrade_kept OUTPUT: an upgrade, whose output is in OUTPUT, kept what
# the kit wrote: the package's scripts ran no uninstall.
check_upgrade_kept() {
    if grep -q -e 'uninstall: deleted' -e '(uninstall)' -e 'launchers: removed' "$1"; then
        cat "$1"
        fail "the package's scripts ran orvanthe-browser uninstall on an upgrade"
    fi
    for f in /var/lib/orvanthe-browser/state.json /etc/brave/policies/managed/orvanthe-browser.json \
        /usr/share/applications/orvanthe-browser-work.desktop; do
        [ -f "$f" ] || fail "an upgrade removed $f"
    done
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
