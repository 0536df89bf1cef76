#!/bin/sh
# Removes orvanthe-browser installed by install.sh; run it as root:
#   sudo ./uninstall.sh
# First the kit takes off the machine what it wrote (policy files, launchers,
# the daily refresh, /var/lib/orvanthe-browser); then the files and the
# directories that install.sh put into /usr/local are removed. A failure of
# the first step is reported and the removal goes on.
set -eu

prefix=/usr/local
program=$prefix/bin/orvanthe-browser
record=$prefix/share/orvanthe-browser/installed

if [ "$(id -u)" -ne 0 ]; then
    echo "uninstall.sh: run it as root: sudo $0" >&2
    exit 1
fi

status=0
if [ -x "$program" ]; then
    rc=0
    "$program" uninstall --quiet || rc=$?
    if [ "$rc" -ne 0 ]; then
        echo "uninstall.sh: \"orvanthe-browser uninstall --quiet\" ended with exit code $rc;" \
            "some of the kit's files may be left (see the messages above). The program is removed anyway." >&2
        status=1
    fi
fi

for f in \
    "$program" \
    "$prefix/share/man/man1/orvanthe-browser.1" \
    "$prefix/share/bash-completion/completions/orvanthe-browser" \
    "$prefix/share/icons/hicolor/scalable/apps/orvanthe-browser.svg"; do
    if [ -e "$f" ] || [ -L "$f" ]; then
        rm -f "$f"
        echo "removed $f"
    fi
done

# The directories install.sh created, deepest first, each only when empty.
if [ -f "$record" ]; then
    dirs=$(sed -n 's/^dir //p' "$record" | sort -r)
    rm -f "$record"
    for d in $dirs; do
        rmdir "$d" 2>/dev/null || true
    done
fi
exit "$status"
