#!/bin/sh
# Installs orvanthe-browser from this archive into /usr/local; run it as root:
#   sudo ./install.sh
# Running it again puts this archive's files in place once more and changes
# nothing else. The directories it had to create are noted in
# /usr/local/share/orvanthe-browser/installed, so that uninstall.sh removes
# exactly what was put there. On an update of a machine that is set up (its
# state record is there), the new program then puts the kit's files back as
# it writes them ("orvanthe-browser repair --offline --lock-wait 30", from
# the stored configuration, never using the network and waiting at most 30
# seconds for another kit command), so that its launchers and daily refresh
# reach the machine; a failed repair is reported and the program stays
# installed.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
prefix=/usr/local
record=$prefix/share/orvanthe-browser/installed

if [ "$(id -u)" -ne 0 ]; then
    echo "install.sh: run it as root: sudo $0" >&2
    exit 1
fi

# The directories this run creates, one per line, parents first.
created=""
# An update: this archive's program was installed before.
update=no
[ -e "$prefix/bin/orvanthe-browser" ] && update=yes

# make_dir DIR: creates DIR and its missing parents.
make_dir() {
    [ -d "$1" ] && return 0
    make_dir "$(dirname "$1")"
    mkdir -m 0755 "$1"
    created="$created$1
"
}

# put SOURCE DESTINATION MODE
put() {
    make_dir "$(dirname "$2")"
    install -m "$3" "$here/$1" "$2"
    echo "installed $2"
}

put orvanthe-browser "$prefix/bin/orvanthe-browser" 0755
put orvanthe-browser.1 "$prefix/share/man/man1/orvanthe-browser.1" 0644
put orvanthe-browser.bash-completion "$prefix/share/bash-completion/completions/orvanthe-browser" 0644
put orvanthe-browser.svg "$prefix/share/icons/hicolor/scalable/apps/orvanthe-browser.svg" 0644
make_dir "$(dirname "$record")"

# Keep the directories noted by an earlier run and add the new ones.
{
    if [ -f "$record" ]; then
        grep '^dir ' "$record" || true
    fi
    printf '%s' "$created" | sed '/^$/d; s/^/dir /'
} >"$record.tmp"
mv "$record.tmp" "$record"
chmod 0644 "$record"

if [ -x /usr/bin/orvanthe-browser ]; then
    echo "note: the Debian package orvanthe-browser is installed as well; /usr/local/bin/orvanthe-browser comes first in PATH" >&2
fi
if [ "$update" = yes ] && [ -f /var/lib/orvanthe-browser/state.json ]; then
    echo "The kit's state record is on this machine: putting its files back as this release writes them (orvanthe-browser repair --offline --lock-wait 30)."
    rc=0
    "$prefix/bin/orvanthe-browser" repair --offline --lock-wait 30 || rc=$?
    case "$rc" in
        0 | 3) ;; # done, or no client set up here: nothing to repair
        *)
            echo "install.sh: \"orvanthe-browser repair\" ended with exit code $rc; the kit's files may not all be" \
                "as this release writes them (see the messages above; run \"sudo orvanthe-browser repair\" again)." \
                "The program is installed anyway." >&2
            ;;
    esac
    echo "$("$prefix/bin/orvanthe-browser" version | head -n 1) is installed."
else
    echo "$("$prefix/bin/orvanthe-browser" version | head -n 1) is installed. Set the machine up with: sudo orvanthe-browser setup XXXX-XXXX-XXXX"
fi
