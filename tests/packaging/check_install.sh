#!/usr/bin/env bash
# Installs into a scratch prefix with DESTDIR and runs the installed programs
# from there: they must need nothing from the build or source tree.
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$(dirname "$0")/common.sh"

prefix=/opt/kirondo-check
DESTDIR="$tmp/root" cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" ||
  { cat "$tmp/install.log"; fail "cmake --install"; finish; }
root="$tmp/root$prefix"

expect() {
  [ -f "$root/$1" ] || fail "not installed: $1"
}
expect bin/kirondo
expect bin/kirondo-demo-service
expect "share/applications/$app_id.desktop"
expect "share/metainfo/$app_id.metainfo.xml"
expect "share/icons/hicolor/scalable/apps/$app_id.svg"
for s in "${icon_sizes[@]}"; do
  expect "share/icons/hicolor/${s}x${s}/apps/$app_id.png"
done
for page in kirondo kirondo-demo-service; do
  expect "share/man/man1/$page.1.gz"
done
expect share/doc/kirondo/copyright
expect share/doc/kirondo/changelog.gz
lib=$(find "$root" -name 'libkirondo_app.so*' -type f)
[ -n "$lib" ] || fail "libkirondo_app.so not installed"
case "$lib" in
  "$root"/lib*/kirondo/libkirondo_app.so) ;;
  *) fail "the App library is not in a private folder: ${lib#"$root"/}" ;;
esac

# No installed binary may name the build or source tree as a library path.
while IFS= read -r f; do
  if file -b "$f" | grep -q '^ELF'; then
    paths=$(readelf -d "$f" | grep -E '\((RPATH|RUNPATH)\)' || true)
    if grep -qF -e "$build" -e "$src" <<<"$paths"; then fail "${f#"$root"/} points into the tree: $paths"; fi
  fi
done < <(find "$root" -type f)
runpath=$(readelf -d "$root/bin/kirondo" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
# shellcheck disable=SC2016 # the literal $ORIGIN
[[ $runpath == '$ORIGIN/'* ]] || fail "kirondo's RUNPATH is not relative to itself: '$runpath'"
resolved=$(ldd "$root/bin/kirondo" | sed -n 's/.*libkirondo_app.so => \([^ ]*\).*/\1/p')
[ "$(realpath "$resolved")" = "$(realpath "$lib")" ] ||
  fail "kirondo loads the App library from '$resolved', not from the installed tree"
if ldd "$root/bin/kirondo" | grep -q 'not found'; then fail "kirondo misses libraries"; fi

# The installed programs run.
out=$("$root/bin/kirondo" --version) || fail "kirondo --version"
[ "$out" = "kirondo $version" ] || fail "kirondo --version printed '$out'"
help_matches_man "$root/bin/kirondo" "$src/packaging/man/kirondo.1"
out=$("$root/bin/kirondo" --help-all) || fail "kirondo --help-all"
grep -q -- '-platform <value>' <<<"$out" || fail "kirondo --help-all names no toolkit options"
# Exit status 2 for a wrong command line or setting, as the man page says.
for args in "--no-such-option" "extra-argument" "--api-base" "--api-base=http://example.org/v2"; do
  # shellcheck disable=SC2086 # one word each
  "$root/bin/kirondo" $args >/dev/null 2>"$tmp/err" && status=0 || status=$?
  [ "$status" -eq 2 ] || fail "kirondo $args: status $status, not 2"
  grep -q '^kirondo: ' "$tmp/err" || fail "kirondo $args: no message"
done
out=$("$root/bin/kirondo-demo-service" --version) || fail "kirondo-demo-service --version"
[ "$out" = "kirondo-demo-service $version" ] || fail "kirondo-demo-service --version printed '$out'"
help_matches_man "$root/bin/kirondo-demo-service" "$src/packaging/man/kirondo-demo-service.1"

# The window opens from the installed tree (offscreen, against a port where
# nothing listens) and keeps running until it is told to stop.
mkdir -p "$tmp/run" && chmod 700 "$tmp/run"
KIRONDO_API_BASE=http://127.0.0.1:9/v2 KIRONDO_SITE_BASE=http://127.0.0.1:9 KIRONDO_API_KEY=x \
  HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_RUNTIME_DIR="$tmp/run" \
  "$root/bin/kirondo" >"$tmp/run.log" 2>&1 &
pid=$!
for _ in $(seq 1 30); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  kill "$pid"
  wait "$pid" 2>/dev/null || true
else
  wait "$pid" && status=0 || status=$?
  cat "$tmp/run.log"
  fail "the installed kirondo ended at once (status $status)"
fi

if [ "$have_service" = 1 ]; then
  expect bin/kirondo-service
  expect share/man/man1/kirondo-service.1.gz
  expect lib/systemd/user/kirondo-service.service
  "$root/bin/kirondo-service" --help >/dev/null || fail "kirondo-service --help"
  help_matches_man "$root/bin/kirondo-service" "$src/packaging/man/kirondo-service.1"
  unit="$root/lib/systemd/user/kirondo-service.service"
  grep -qx "ExecStart=$prefix/bin/kirondo-service \$KIRONDO_SERVICE_OPTIONS" "$unit" ||
    fail "the unit does not start the installed service"
  # systemd reads the unit without complaint. The copy it reads names the
  # program where DESTDIR put it; the man page is not installed for real.
  mkdir "$tmp/unit"
  sed "s|=$prefix/|=$root/|" "$unit" >"$tmp/unit/kirondo-service.service"
  out=$(systemd-analyze verify --man=no "$tmp/unit/kirondo-service.service" 2>&1) ||
    fail "systemd-analyze verify: $out"
  [ -z "$out" ] || fail "systemd-analyze verify: $out"
  # The unit's own options are ones the service knows.
  options=$(sed -n 's/^Environment="KIRONDO_SERVICE_OPTIONS=\(.*\)"$/\1/p' "$unit")
  [ -n "$options" ] || fail "the unit sets no KIRONDO_SERVICE_OPTIONS"
  known=$("$root/bin/kirondo-service" --help | help_options)
  while IFS= read -r o; do
    grep -qx -- "$o" <<<"$known" || fail "the unit passes $o, which kirondo-service does not know"
  done < <(grep -oE -- '--[a-z][a-z0-9-]*' <<<"$options")

  # With nothing configured, the installed program starts the installed
  # service beside it over the named list, and reads it into the data folder.
  gen="$build/tools/kirondo-filmlist-gen"
  if [ -x "$gen" ]; then
    "$gen" --entries 200 --xz "$tmp/list.xz" >/dev/null || fail "kirondo-filmlist-gen"
    mkdir -p "$tmp/fresh/run" && chmod 700 "$tmp/fresh/run"
    env -u KIRONDO_API_BASE -u KIRONDO_SITE_BASE -u KIRONDO_API_KEY -u XDG_CONFIG_HOME -u XDG_DATA_HOME \
      HOME="$tmp/fresh" XDG_RUNTIME_DIR="$tmp/fresh/run" KIRONDO_FILMLIST="$tmp/list.xz" \
      "$root/bin/kirondo" >"$tmp/own.log" 2>&1 &
    pid=$!
    index="$tmp/fresh/.local/share/Kirondo/filmlist.sqlite"
    for _ in $(seq 1 200); do
      grep -q 'kirondo-service: ready' "$tmp/own.log" && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    grep -q 'kirondo-service: ready' "$tmp/own.log" || { cat "$tmp/own.log"; fail "the installed kirondo did not start its own service"; }
    [ -f "$index" ] || fail "no index in the user's data folder"
    child=$(pgrep -P "$pid" -f "$root/bin/kirondo-service" || true)
    [ -n "$child" ] || fail "the service is not the installed one beside the program"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
      if [ -z "$child" ] || ! kill -0 "$child" 2>/dev/null; then break; fi
      sleep 0.1
    done
    if [ -n "$child" ] && kill -0 "$child" 2>/dev/null; then fail "the service outlived the program"; fi
  fi
else
  echo "SKIPPED: kirondo-service is not built yet; its install and --help are not checked"
fi
finish
