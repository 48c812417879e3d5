#!/usr/bin/env bash
# The desktop entry, the metainfo and the man pages pass their validators.
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$(dirname "$0")/common.sh"

entry="$src/packaging/$app_id.desktop"
if out=$(desktop-file-validate "$entry" 2>&1); then
  # Hints are advice; errors and warnings are not.
  if grep -E ': (error|warning):' <<<"$out"; then fail "desktop-file-validate complains"; fi
else
  echo "$out"
  fail "desktop-file-validate $entry"
fi

metainfo="$src/packaging/$app_id.metainfo.xml"
appstreamcli validate --no-net --explain "$metainfo" || fail "appstreamcli validate $metainfo"

for page in "$src"/packaging/man/*.1; do
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) || fail "man $page"
  [ -z "$out" ] || fail "$(basename "$page"): $out"
done
finish
