#!/bin/bash
# Builds the .deb from a build folder and checks it as Debian's tools do:
# packaging/check-package.sh <build folder>. Exits 77 (skipped) where dpkg-deb is missing.
set -euo pipefail
build=$(cd "$1" && pwd)

if ! command -v dpkg-deb >/dev/null; then
    echo "dpkg-deb is not installed: the package is not built"
    exit 77
fi
for tool in cpack desktop-file-validate appstreamcli lintian file; do
    command -v "$tool" >/dev/null || { echo "missing $tool (make deps installs it)"; exit 1; }
done

package_dir=$(mktemp -d)
unpacked=$(mktemp -d)
trap 'rm -rf "$package_dir" "$unpacked"' EXIT

(cd "$build" && cpack -G DEB -B "$package_dir" >/dev/null)
deb=$(ls "$package_dir"/quillon_*_*.deb)
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
[ "$(basename "$deb")" = "quillon_${version}_${arch}.deb" ]
echo "built $(basename "$deb")"

failed=0
fail() { echo "FAIL: $*"; failed=1; }

listing=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
wanted=(/usr/bin/quillon
        /usr/share/applications/quillon.desktop
        /usr/share/metainfo/example.oskarn.Quillon.metainfo.xml
        /usr/share/man/man1/quillon.1.gz
        /usr/share/doc/quillon/copyright
        /usr/share/doc/quillon/changelog.gz
        /usr/share/icons/hicolor/scalable/apps/quillon.svg)
for size in 16 22 24 32 48 64 128 256; do
    wanted+=("/usr/share/icons/hicolor/${size}x${size}/apps/quillon.png")
done
for path in "${wanted[@]}"; do
    grep -qxF "$path" <<<"$listing" || fail "dpkg-deb -c does not list $path"
done
echo "dpkg-deb -c lists the ${#wanted[@]} files"

[ "$(dpkg-deb -f "$deb" Section)" = electronics ] || fail "section is not electronics"
grep -q 'libqt6widgets6' <<<"$(dpkg-deb -f "$deb" Depends)" || fail "Depends lacks the Qt libraries"

dpkg-deb -x "$deb" "$unpacked"
for size in 16 22 24 32 48 64 128 256; do
    file "$unpacked/usr/share/icons/hicolor/${size}x${size}/apps/quillon.png" |
        grep -q ", $size x $size," || fail "the ${size}x${size} icon has another size"
done
file "$unpacked/usr/bin/quillon" | grep -q ', stripped' || fail "the binary is not stripped"
shown=$(env -u DISPLAY -u WAYLAND_DISPLAY "$unpacked/usr/bin/quillon" --version)
[ "$shown" = "Quillon $version" ] || fail "quillon --version says '$shown', the package $version"

echo "--- desktop-file-validate"
desktop-file-validate "$unpacked/usr/share/applications/quillon.desktop" || fail "desktop-file-validate"
echo "--- appstreamcli validate --no-net"
appstreamcli validate --no-net "$unpacked/usr/share/metainfo/example.oskarn.Quillon.metainfo.xml" ||
    fail "appstreamcli validate"
echo "--- lintian"
# Warnings that stay are explained in the README; there are none at present.
explained='^$'
report=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true)
echo "${report:-(no tags)}"
grep -q '^E: ' <<<"$report" && fail "lintian reports errors"
grep '^W: ' <<<"$report" | grep -vE "$explained" | grep -q . && fail "lintian warns"

exit $failed
