#!/bin/bash
# Packs a build folder with debian/rules, as dpkg-buildpackage would after building it, and
# checks the packages as Debian's tools do: packaging/check-package.sh <source> <build folder>.
# The folder was configured by debian/rules (make build), so nothing is compiled again.
# Exits 77 (skipped) where debhelper is missing.
set -euo pipefail
source=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)

if ! command -v dh >/dev/null; then
    echo "debhelper is not installed: the package is not built"
    exit 77
fi
for tool in dpkg-deb desktop-file-validate appstreamcli lintian hardening-check file; do
    command -v "$tool" >/dev/null || { echo "missing $tool (make deps installs it)"; exit 1; }
done

package_dir=$(mktemp -d)
unpacked=$(mktemp -d)
cd "$source"
# dh_clean takes away debhelper's working files in debian/, the build folder stays.
trap 'rm -rf "$package_dir" "$unpacked"; dh_clean >/dev/null 2>&1 || true' EXIT

debian/rules binary QUILLON_BUILD_DIR="$build" QUILLON_DEB_DIR="$package_dir" >"$package_dir/log" 2>&1 ||
    { cat "$package_dir/log"; exit 1; }
version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
deb="$package_dir/quillon_${version}_${arch}.deb"
dbgsym="$package_dir/quillon-dbgsym_${version}_${arch}.deb"
echo "built $(cd "$package_dir" && ls ./*.deb | tr '\n' ' ')"

failed=0
fail() { echo "FAIL: $*"; failed=1; }
[ -f "$deb" ] || { echo "FAIL: no $(basename "$deb")"; exit 1; }
[ -f "$dbgsym" ] || fail "no $(basename "$dbgsym")"

listing=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
wanted=(/usr/bin/quillon
        /usr/share/applications/quillon.desktop
        /usr/share/metainfo/example.oskarn.Quillon.metainfo.xml
        /usr/share/man/man1/quillon.1.gz
        /usr/share/bash-completion/completions/quillon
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

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Section)" = comm ] || fail "section is not comm"
[ "$(field Suggests)" = ser2net ] || fail "Suggests is not ser2net"
grep -q 'libqt6widgets6' <<<"$(field Depends)" || fail "Depends lacks the Qt libraries"
[ "$(dpkg-deb -f "$dbgsym" Package)" = quillon-dbgsym ] || fail "the dbgsym package is misnamed"

dpkg-deb -x "$deb" "$unpacked"
for size in 16 22 24 32 48 64 128 256; do
    file "$unpacked/usr/share/icons/hicolor/${size}x${size}/apps/quillon.png" |
        grep -q ", $size x $size," || fail "the ${size}x${size} icon has another size"
done
file "$unpacked/usr/bin/quillon" | grep -q ', stripped' || fail "the binary is not stripped"
shown=$(env -u DISPLAY -u WAYLAND_DISPLAY "$unpacked/usr/bin/quillon" --version)
[ "$shown" = "Quillon $version" ] || fail "quillon --version says '$shown', the package $version"

echo "--- hardening-check"
# Debian 12's dpkg-buildflags has no control-flow protection (-fcf-protection) in any feature
# set; the five it has are all required.
hardening-check --nocfprotection "$unpacked/usr/bin/quillon" || fail "hardening-check"
echo "--- bash -n on the completion"
bash -n "$unpacked/usr/share/bash-completion/completions/quillon" || fail "the completion"
echo "--- desktop-file-validate"
desktop-file-validate "$unpacked/usr/share/applications/quillon.desktop" || fail "desktop-file-validate"
echo "--- appstreamcli validate --no-net"
appstreamcli validate --no-net "$unpacked/usr/share/metainfo/example.oskarn.Quillon.metainfo.xml" ||
    fail "appstreamcli validate"
echo "--- lintian --info"
# Tags that stay are explained in the README; there are none at present.
explained='^$'
report=$(lintian --info --display-info --tag-display-limit 0 "$deb" "$dbgsym" 2>&1 |
    grep -v 'running with root privileges' || true)
echo "${report:-(no tags)}"
grep -E '^[EWI]: ' <<<"$report" | grep -vE "$explained" | grep -q . && fail "lintian reports tags"

exit $failed
