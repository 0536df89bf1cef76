#!/bin/sh
# Builds a release of the kit and packs it for administrators:
#   orvanthe-browser_<version>_<arch>.deb              Debian package orvanthe-browser
#   orvanthe-browser-<version>-1.<rpm arch>.rpm        the same for Fedora and its family
#                                                      (x86_64, aarch64)
#   orvanthe-browser-<version>-linux-<arch>.tar.gz     program, man page, completion,
#                                                      icon, install.sh, uninstall.sh
#
#   ./scripts/package.sh [options] [-DOVB_VERSION=1.2.0 -DOVB_MAIL_HOST=... ...]
#
# The -D arguments are the kit's build settings (see README.md); they go to
# CMake and stay in the build directory's cache for later runs.
#   --build-dir DIR     release build directory (default: build-release)
#   --out DIR           where the files go (default: dist)
#   --no-build          pack the program already built in the build directory
#   --maintainer TEXT   the package's Maintainer (default: Orvanthe <support@orvanthe.example>)
#
# The version and the architecture come from the built program itself, so the
# file names always match what is inside.
set -eu
cd "$(dirname "$0")/.."
src=$(pwd)

build_dir="build-release"
out=dist
build=yes
maintainer="Orvanthe <support@orvanthe.example>"
settings=""
while [ $# -gt 0 ]; do
    case "$1" in
        --build-dir) build_dir=$2; shift 2 ;;
        --out) out=$2; shift 2 ;;
        --no-build) build=no; shift ;;
        --maintainer) maintainer=$2; shift 2 ;;
        -D*) settings="$settings
$1"; shift ;;
        *) echo "package: unknown argument $1" >&2; exit 2 ;;
    esac
done

fail() {
    echo "package: $*" >&2
    exit 1
}

# print_settings BUILD_DIR: the build settings in BUILD_DIR's cache, which
# the program is built with; of the update keys only how many there are
# (they are public, but long and of no use to read here).
print_settings() {
    for name in OVB_VERSION OVB_MAIL_HOST OVB_DOWNLOAD_HOST OVB_DNS_HOST; do
        echo "package: $name=$(sed -n "s/^$name:[A-Z]*=//p" "$1/CMakeCache.txt" 2>/dev/null)"
    done
    keys=$(sed -n 's/^OVB_UPDATE_KEYS:[A-Z]*=//p' "$1/CMakeCache.txt" 2>/dev/null)
    if [ -n "$keys" ]; then
        echo "package: OVB_UPDATE_KEYS: $(echo "$keys" | tr ',' '\n' | grep -c .) key(s) set"
    else
        echo "package: OVB_UPDATE_KEYS: none set (the update check is off)"
    fi
}

for tool in cmake dpkg-deb dpkg-shlibdeps rpm rpmbuild groff man gzip tar strip; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (run scripts/install-deps.sh)"
done

# A fixed time for every file and the changelog: SOURCE_DATE_EPOCH when set,
# otherwise the time of the last commit, so that two runs give the same files.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

if [ "$build" = yes ]; then
    # Release build with Debian's hardening flags (stack protector, fortified
    # functions, read-only relocations, immediate binding).
    cppflags="" cxxflags="" ldflags=""
    if command -v dpkg-buildflags >/dev/null 2>&1; then
        export DEB_BUILD_MAINT_OPTIONS=hardening=+all
        cppflags=$(dpkg-buildflags --get CPPFLAGS)
        cxxflags=$(dpkg-buildflags --get CXXFLAGS)
        ldflags=$(dpkg-buildflags --get LDFLAGS)
    fi
    # The -D settings are one per line; IFS splits them there only.
    old_ifs=$IFS
    IFS='
'
    # shellcheck disable=SC2086
    cmake -S "$src" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
        "-DCMAKE_CXX_FLAGS=$cppflags $cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" \
        $settings >/dev/null
    IFS=$old_ifs
    print_settings "$build_dir"
    cmake --build "$build_dir" -j "$(nproc)" --target orvanthe-browser
elif [ -n "$settings" ]; then
    fail "build settings (-D...) need a build; leave out --no-build"
else
    print_settings "$build_dir"
fi

program=$build_dir/orvanthe-browser
[ -x "$program" ] || fail "$program is missing: build it first"

# "orvanthe-browser 1.0.0 (linux/amd64)"
version_line=$("$program" version)
version=$(echo "$version_line" | sed -n 's/^orvanthe-browser \([0-9.]*\) (linux\/\([a-z0-9]*\))$/\1/p')
arch=$(echo "$version_line" | sed -n 's/^orvanthe-browser \([0-9.]*\) (linux\/\([a-z0-9]*\))$/\2/p')
if [ -z "$version" ] || [ -z "$arch" ]; then fail "unexpected version line: $version_line"; fi

# The download host of the build, for the package's home page.
download_host=$(sed -n 's/^OVB_DOWNLOAD_HOST:STRING=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)
[ -n "$download_host" ] || download_host=download.orvanthe.example

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
umask 022
mkdir -p "$out"

# --- Manual page: the version and date of this build, checked before packing.
date_iso=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)
sed "s/^\.TH .*/.TH ORVANTHE-BROWSER 1 $date_iso \"orvanthe-browser $version\" \"Orvanthe Browser\"/" \
    "$src/man/orvanthe-browser.1" >"$work/orvanthe-browser.1"
if ! "$src/tests/packaging/check_man.sh" "$work/orvanthe-browser.1"; then
    fail "the manual page has warnings"
fi

# --- The Debian package.
# dpkg-shlibdeps expects the package tree in debian/<package> beside debian/control.
deb=$work/pkg/debian/orvanthe-browser
doc=$deb/usr/share/doc/orvanthe-browser
install -d "$deb/DEBIAN" "$deb/usr/bin" "$deb/usr/share/man/man1" \
    "$deb/usr/share/bash-completion/completions" "$deb/usr/share/icons/hicolor/scalable/apps" \
    "$deb/usr/share/lintian/overrides" "$doc"
install -m 0755 "$program" "$deb/usr/bin/orvanthe-browser"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$deb/usr/bin/orvanthe-browser"
gzip -9n <"$work/orvanthe-browser.1" >"$deb/usr/share/man/man1/orvanthe-browser.1.gz"
install -m 0644 "$src/packaging/bash-completion/orvanthe-browser" "$deb/usr/share/bash-completion/completions/orvanthe-browser"
install -m 0644 "$src/packaging/icons/orvanthe-browser.svg" "$deb/usr/share/icons/hicolor/scalable/apps/orvanthe-browser.svg"
install -m 0644 "$src/packaging/debian/copyright" "$doc/copyright"
install -m 0644 "$src/packaging/debian/lintian-overrides" "$deb/usr/share/lintian/overrides/orvanthe-browser"
{
    echo "orvanthe-browser ($version) stable; urgency=medium"
    echo
    echo "  * Release $version of the Orvanthe Browser kit for Linux."
    echo
    echo " -- $maintainer  $(LC_ALL=C date -u -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n >"$doc/changelog.gz"
install -m 0755 "$src/packaging/debian/prerm" "$deb/DEBIAN/prerm"
install -m 0755 "$src/packaging/debian/postinst" "$deb/DEBIAN/postinst"
install -m 0755 "$src/packaging/debian/postrm" "$deb/DEBIAN/postrm"

# Depends: the shared libraries the program links, as dpkg-shlibdeps finds them.
printf 'Source: orvanthe-browser\n\nPackage: orvanthe-browser\nArchitecture: any\n' >"$work/pkg/debian/control"
depends=$(cd "$work/pkg" && dpkg-shlibdeps -O debian/orvanthe-browser/usr/bin/orvanthe-browser |
    sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || fail "dpkg-shlibdeps found no dependencies"
# The program opens libcurl (requests) and libcrypto (the update manifest's
# signature) only when it first needs them, so dpkg-shlibdeps cannot see
# them: libcurl.so.4 from 7.85 on (CURLOPT_PROTOCOLS_STR), libcrypto.so.3.
depends="$depends, libcurl4 (>= 7.85.0), libssl3 (>= 3.0.0)"

installed_size=$(du -k -s --apparent-size "$deb" | cut -f1)
cat >"$deb/DEBIAN/control" <<EOF
Package: orvanthe-browser
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $installed_size
Depends: $depends
Recommends: desktop-file-utils, libnotify-bin
Section: web
Priority: optional
Homepage: https://$download_host/download/
Description: managed browser settings for one client organisation
 orvanthe-browser puts one client organisation's managed browser settings
 onto a Linux desktop and keeps them current. With the setup code from the
 client portal it writes managed policy files for Google Chrome, Chromium,
 Microsoft Edge, Brave and Firefox (force-installed extensions, HTTPS-only
 browsing, safe browsing, secure DNS and the client's bookmarks), two
 launchers in the applications menu (a work profile and a disposable private
 profile) and a daily refresh through a systemd timer or cron.
 .
 Removing the package first removes everything the kit wrote; browser
 profiles are never touched.
EOF
(cd "$deb" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$deb/DEBIAN/md5sums"
chmod 0644 "$deb/DEBIAN/control" "$deb/DEBIAN/md5sums"
find "$deb" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
deb_file=$out/orvanthe-browser_${version}_$arch.deb
dpkg-deb --root-owner-group -Zxz --build "$deb" "$deb_file" >/dev/null
echo "package: wrote $deb_file"

# --- The archive for machines without the package manager.
name=orvanthe-browser-$version-linux-$arch
tree=$work/$name
install -d "$tree"
install -m 0755 "$deb/usr/bin/orvanthe-browser" "$tree/orvanthe-browser"
install -m 0644 "$work/orvanthe-browser.1" "$tree/orvanthe-browser.1"
install -m 0644 "$src/packaging/bash-completion/orvanthe-browser" "$tree/orvanthe-browser.bash-completion"
install -m 0644 "$src/packaging/icons/orvanthe-browser.svg" "$tree/orvanthe-browser.svg"
install -m 0755 "$src/packaging/tarball/install.sh" "$tree/install.sh"
install -m 0755 "$src/packaging/tarball/uninstall.sh" "$tree/uninstall.sh"
install -m 0644 "$src/LICENSE" "$tree/LICENSE"
tar_file=$out/$name.tar.gz
tar -C "$work" --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    -cf - "$name" | gzip -9n >"$tar_file"
echo "package: wrote $tar_file"

# --- The rpm for Fedora and its family, from the archive's files.
case "$arch" in
    amd64) rpm_arch=x86_64 ;;
    arm64) rpm_arch=aarch64 ;;
    *) rpm_arch="" ;;
esac
if [ -z "$rpm_arch" ]; then
    echo "package: no .rpm for $arch"
    exit 0
fi
# How rpm marks the libraries of a program of this word size, "(64bit)" on
# x86_64 and aarch64: as in its own requirement on the C library.
rpm_mark=$("$(rpm --eval '%{_rpmconfigdir}')/elfdeps" --requires "$tree/orvanthe-browser" |
    sed -n 's/^libc\.so\.6()//p')
# rpmbuild reads an rpm database, which Debian keeps in root's home: one of
# its own in the scratch directory leaves that alone.
rpmbuild -bb --quiet --target "$rpm_arch" \
    --define "_topdir $work/rpm" \
    --define "_dbpath $work/rpmdb" \
    --define "ovb_version $version" \
    --define "ovb_stage $tree" \
    --define "ovb_url https://$download_host/download/" \
    --define "ovb_packager $maintainer" \
    --define "ovb_date $(LC_ALL=C date -u -d "@$SOURCE_DATE_EPOCH" '+%a %b %d %Y')" \
    --define "ovb_mark $rpm_mark" \
    "$src/packaging/rpm/orvanthe-browser.spec" >"$work/rpmbuild.log" 2>&1 ||
    { cat "$work/rpmbuild.log" >&2; fail "rpmbuild failed"; }
rpm_file=$out/orvanthe-browser-$version-1.$rpm_arch.rpm
mv "$work/rpm/RPMS/$rpm_arch/orvanthe-browser-$version-1.$rpm_arch.rpm" "$rpm_file"
echo "package: wrote $rpm_file"
