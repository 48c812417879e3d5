# Shared by the packaging checks: arguments, a scratch folder, failing.
# shellcheck shell=bash
set -euo pipefail
# Used by the scripts that source this.
# shellcheck disable=SC2034
{
  src=$1
  build=$2
  version=$3
  have_service=$4
  app_id=app.kirondo.Kirondo
  icon_sizes=(16 22 24 32 48 64 128 256 512)
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}

# The long options a --help text names, one per line, sorted.
help_options() {
  grep -oE -- '(^|[ ,])--[a-z][a-z0-9-]*' | sed 's/^[ ,]*//' | sort -u
}

# The long options the OPTIONS section of a man page names.
man_options() {
  sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$1" | sed 's/\\-/-/g' |
    grep -oE -- '(^|[ ,"])--[a-z][a-z0-9-]*' | sed 's/^[ ,"]*//' | sort -u
}

# Compares a program's --help with its man page, both ways.
help_matches_man() {
  local program=$1 page=$2 help
  help=$("$program" --help) || { fail "$program --help failed"; return; }
  local in_help in_man
  in_help=$(help_options <<<"$help")
  in_man=$(man_options "$page")
  [ -n "$in_help" ] || fail "$program --help names no options"
  local missing extra
  missing=$(comm -23 <(echo "$in_help") <(echo "$in_man"))
  extra=$(comm -13 <(echo "$in_help") <(echo "$in_man"))
  [ -z "$missing" ] || fail "$(basename "$page") lacks: $(echo "$missing" | tr '\n' ' ')"
  [ -z "$extra" ] || fail "$(basename "$program") --help lacks: $(echo "$extra" | tr '\n' ' ')"
}
