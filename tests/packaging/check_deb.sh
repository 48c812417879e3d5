#!/usr/bin/env bash
# Builds the Debian package from the build folder, checks its fields and file
# list, runs the packaged program and runs lintian on it.
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$(dirname "$0")/common.sh"

cpack --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log"; fail "cpack"; finish; }
deb=$(find "$tmp/out" -maxdepth 1 -name 'kirondo_*.deb')
[ -n "$deb" ] || { fail "no kirondo_*.deb"; finish; }
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "kirondo_${version}_${arch}.deb" ] || fail "package named $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kirondo ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
# Dependencies come from the binaries (the Qt libraries, the C library and,
# with the content service, zstd, which its index is stored with), and
# libcurl, which the program opens only when it downloads.
depends=$(field Depends)
libs="libc6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6dbus6 libstdc++6 libcurl4"
[ "$have_service" = 1 ] && libs="$libs libzstd1"
for lib in $libs; do
  grep -qE "(^|, )${lib//+/\\+}( |,|$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$tmp/files"
expect() { grep -qx "$1" "$tmp/files" || fail "not in the package: $1"; }
expect /usr/bin/kirondo
expect /usr/bin/kirondo-demo-service
expect "/usr/share/applications/$app_id.desktop"
expect "/usr/share/metainfo/$app_id.metainfo.xml"
expect "/usr/share/icons/hicolor/scalable/apps/$app_id.svg"
for s in "${icon_sizes[@]}"; do
  expect "/usr/share/icons/hicolor/${s}x${s}/apps/$app_id.png"
done
expect /usr/share/man/man1/kirondo.1.gz
expect /usr/share/man/man1/kirondo-demo-service.1.gz
expect /usr/share/doc/kirondo/copyright
expect /usr/share/doc/kirondo/changelog.gz
grep -qE '^/usr/lib/([^/]+/)?kirondo/libkirondo_app\.so$' "$tmp/files" || fail "no private App library"
# Nothing that ldconfig must know: the App library is private.
if dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -qE '(postinst|postrm|shlibs|triggers)$'; then
  fail "the package has maintainer scripts or library control files"
fi
if grep -vE '^/usr(/|$)' "$tmp/files"; then fail "files outside /usr"; fi
if grep -E '^/usr/local|/include/|\.a$' "$tmp/files"; then fail "files that do not belong in the package"; fi
if [ "$have_service" = 1 ]; then
  expect /usr/bin/kirondo-service
  expect /usr/share/man/man1/kirondo-service.1.gz
  expect /usr/lib/systemd/user/kirondo-service.service
fi

# The packaged program runs from the unpacked tree.
dpkg-deb -x "$deb" "$tmp/root"
out=$("$tmp/root/usr/bin/kirondo" --version) || fail "packaged kirondo --version"
[ "$out" = "kirondo $version" ] || fail "packaged kirondo --version printed '$out'"
if [ "$have_service" = 1 ]; then
  grep -q '^ExecStart=/usr/bin/kirondo-service ' "$tmp/root/usr/lib/systemd/user/kirondo-service.service" ||
    fail "the packaged unit does not start /usr/bin/kirondo-service"
fi

# lintian: no errors; warnings are shown.
lintian --fail-on error --display-info "$deb" >"$tmp/lintian.log" 2>&1 && status=0 || status=$?
cat "$tmp/lintian.log"
[ "$status" -eq 0 ] || fail "lintian found errors"
if grep -q '^E:' "$tmp/lintian.log"; then fail "lintian errors"; fi
finish
