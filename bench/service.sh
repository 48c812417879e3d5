#!/usr/bin/env bash
# Load figures of kirondo-service on a generated film list: requests per
# second and latency (p50, p95, p99) of search, programme and item under
# concurrent clients on loopback, measured with wrk for a bounded time, and the
# service's resident memory.
#
#   bench/service.sh [WORKDIR]
#
# BUILD        build folder (default: build)
# ENTRIES      entries of the generated list (default: 720000)
# CONNECTIONS  concurrent connections (default: 8)
# DURATION     seconds per endpoint (default: 20)
# PROGRAM_DAYS days back of the programme requests (default: "0 1 2 5")
# ONLY         the kinds to measure (default: all of "search two rare category serieslist
#              series program item popular": one common word, two words, a rare word, a
#              category, a channel's series list, a series page, a programme day, an item,
#              the popular list)
# GZIP         1: ask for gzip-compressed answers, as the program does
# SEARCHES     the search mix instead of the default one, queries separated by "|"
# KIRONDO_SERVICE_ANSWER_CACHE=0  the service keeps no finished programme days, so
#              every programme request is measured as a day's first (wrk repeats a few days)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
entries=${ENTRIES:-720000}
connections=${CONNECTIONS:-8}
duration=${DURATION:-20}
work=${1:-/tmp/kirondo-bench-service}
mkdir -p "$work"

service="$build/src/kirondo-service"
gen="$build/tools/kirondo-filmlist-gen"
for p in "$service" "$gen"; do
  [ -x "$p" ] || { echo "bench/service.sh: $p is not built" >&2; exit 1; }
done
command -v wrk >/dev/null || { echo "bench/service.sh: wrk is missing (scripts/setup installs it)" >&2; exit 1; }

list="$work/full-$entries.xz"
if [ ! -s "$list" ]; then
  echo "generating $entries entries into $list"
  "$gen" --entries "$entries" --seed 7 --xz --xz-level 0 "$list.part" >/dev/null
  mv "$list.part" "$list"
fi

key=BenchKey0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVW!xyz
db="$work/index-$entries.sqlite"
out="$work/service.out"
if [ -s "$db" ]; then
  sources=()
else
  sources=(--filmlist "$list")
fi
# Starts the service with the given film list options and waits for its address.
start_service() {
  KIRONDO_SERVICE_API_KEY=$key "$service" --db "$db" --port 0 --quiet "$@" >"$out" 2>"$work/service.err" &
  pid=$!
  base=""
  for _ in $(seq 1 300); do
    base=$(sed -n 's/^listening on \(http:\/\/[0-9.]*:[0-9]*\)$/\1/p' "$out")
    [ -n "$base" ] && break
    kill -0 "$pid" 2>/dev/null || break # ended: service.err says why
    sleep 0.1
  done
}
start=$(date +%s)
start_service "${sources[@]}"
trap 'kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true' EXIT
if [ -z "$base" ] && grep -q 'not a film list index of this version' "$work/service.err"; then
  # An index of another version: built anew from the list.
  echo "the index in $db is of another version; importing the list again"
  rm -f "$db" "$db-wal" "$db-shm"
  start_service --filmlist "$list"
fi
[ -n "$base" ] || { echo "bench/service.sh: the service did not start" >&2; cat "$work/service.err" >&2; exit 1; }
while :; do
  status=$(curl -s "$base/status")
  case "$status" in
    *'"state":"ready"'*) break ;;
    *'"state":"failed"'*) echo "import failed: $status" >&2; exit 1 ;;
  esac
  kill -0 "$pid" || { echo "bench/service.sh: the service ended" >&2; exit 1; }
  sleep 2
done
ready=$(date +%s)
echo "index ready after $((ready - start)) s: $status"
# RssFile is mostly the index file mapped by SQLite (pages the kernel can drop);
# RssAnon is the service's own memory.
rss() { awk '/^VmRSS|^VmHWM|^RssAnon|^RssFile/ {printf "%s %d MiB  ", $1, $2/1024}' "/proc/$pid/status"; echo; }
echo "memory when ready: $(rss)"

api() { curl -s -H "apikey: $key" "$@"; }
# The service's user and system time so far, in clock ticks.
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }

# Requests of each kind, one form body a line; wrk's clients go round them.
day=$(date +%d.%m.%Y)
channels=$(api "$base/v2/channels" | grep -o '"id":[0-9]*' | cut -d: -f2)
: >"$work/search.txt"
# A search body a line; signs and umlauts are sent encoded.
searches() { for q in "$@"; do printf 'operation=search&query=%s&page=1\n' "$(printf '%s' "$q" | jq -sRr @uri)"; done; }
if [ -n "${SEARCHES:-}" ]; then
  # Searches of one kind, separated by "|".
  IFS='|' read -r -a mix <<<"$SEARCHES"
  searches "${mix[@]}" >"$work/search.txt"
else
  # Common single words (thousands to tens of thousands of hits) and one later page.
  searches tatort nachrichten krimi berlin folge sendung natur reise >"$work/search.txt"
  printf 'operation=search&query=tatort&page=3\n' >>"$work/search.txt"
fi
# Two common words together, a rare word, the categories of the category screen.
searches "terra x" "die sendung" "das gipfeltreffen" "der alte" "heute journal" "der bergdoktor" >"$work/two.txt"
searches löwenzahn sachsenspiegel "made in germany" karambolage walulis >"$work/rare.txt"
searches Krimi Kinder Natur Sport Wissen Dokumentation >"$work/category.txt"
# Every case of the benchmark must find something, or it measures an empty answer.
for kind in search two rare category; do
  while read -r body; do
    total=$(api -d "$body" "$base/v2/list" | grep -o '"total":[0-9]*' | cut -d: -f2)
    [ "${total:-0}" -gt 0 ] || { echo "bench/service.sh: no hits for $body" >&2; exit 1; }
  done <"$work/$kind.txt"
done
: >"$work/serieslist.txt"
for c in $channels; do printf 'channel=%s\n' "$c" >>"$work/serieslist.txt"; done
: >"$work/program.txt"
for c in $channels; do
  for d in ${PROGRAM_DAYS:-0 1 2 5}; do
    printf 'channel=%s&date=%s\n' "$c" "$(date -d "-$d day" +%d.%m.%Y)" >>"$work/program.txt"
  done
done
: >"$work/item.txt"
for q in tatort nachrichten wetter kultur natur reise; do
  { api -d "operation=search&query=$q&page=2" "$base/v2/list" | grep -o '"id":[0-9]*' || true; } | cut -d: -f2 |
    while read -r id; do printf 'id=%s&countaufruf=1\n' "$id"; done >>"$work/item.txt"
done
: >"$work/series.txt"
for q in tatort nachrichten wetter kultur natur reise; do
  { api -d "operation=search&query=$q&page=1" "$base/v2/list" | grep -o '"series_id":"[^"]*"' || true; } |
    cut -d'"' -f4 | sort -u | head -n 5 |
    while read -r sid; do printf 'operation=series&query=%s&page=1\n' "$sid"; done >>"$work/series.txt"
done
: >"$work/popular.txt"
for c in $channels; do printf 'channel=%s\n' "$c" >>"$work/popular.txt"; done
echo "requests: $(wc -l <"$work/search.txt") searches of one word, $(wc -l <"$work/two.txt") of two, $(wc -l <"$work/rare.txt") rare, $(wc -l <"$work/category.txt") categories, $(wc -l <"$work/serieslist.txt") series lists, $(wc -l <"$work/series.txt") series pages, $(wc -l <"$work/program.txt") programme days ($day and before), $(wc -l <"$work/item.txt") items, $(wc -l <"$work/popular.txt") popular lists"

cat >"$work/post.lua" <<'EOF'
local bodies = {}
for line in io.lines(os.getenv("BODIES")) do bodies[#bodies + 1] = line end
local n = 0
wrk.method = "POST"
wrk.headers["apikey"] = os.getenv("KEY")
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
if os.getenv("GZIP") == "1" then wrk.headers["Accept-Encoding"] = "gzip" end
request = function()
  n = n + 1
  return wrk.format(nil, os.getenv("TARGET"), nil, bodies[(n % #bodies) + 1])
end
done = function(summary, latency, requests)
  local seconds = summary.duration / 1e6
  io.write(string.format("RESULT %d requests, %.0f/s, p50 %.2f ms, p95 %.2f ms, p99 %.2f ms, max %.2f ms, "
    .. "errors %d, non-2xx %d\n", summary.requests, summary.requests / seconds,
    latency:percentile(50) / 1000, latency:percentile(95) / 1000, latency:percentile(99) / 1000,
    latency.max / 1000, summary.errors.connect + summary.errors.read + summary.errors.write
    + summary.errors.timeout, summary.errors.status))
end
EOF

for kind in search two program; do
  bytes=$(head -n 5 "$work/$kind.txt" | while read -r body; do
    api -d "$body" "$base/v2/$([ $kind = program ] && echo program || echo list)" | wc -c; done | sort -n | tr '\n' ' ')
  echo "answer sizes of the first $kind requests (bytes): $bytes"
done
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
for kind in ${ONLY:-search two rare category serieslist series program item popular}; do
  case $kind in
    search | two | rare | category | series) target=/v2/list ;;
    serieslist) target=/v2/series ;;
    popular) target=/v2/popular ;;
    program) target=/v2/program ;;
    item) target=/v2/item ;;
  esac
  cpu0=$(cpu)
  line=$(BODIES="$work/$kind.txt" KEY=$key TARGET=$target GZIP=${GZIP:-0} \
    wrk -t "$(( connections < 2 ? connections : 2 ))" -c "$connections" -d "${duration}s" --timeout 10s -s "$work/post.lua" "$base" | grep '^RESULT')
  cpu1=$(cpu)
  echo "$kind: ${line#RESULT }"
  requests=$(echo "$line" | awk '{print $2}')
  awk -v t=$((cpu1 - cpu0)) -v hz="$(getconf CLK_TCK)" -v n="$requests" \
    'BEGIN { printf "  service CPU: %.2f s, %.3f ms per request\n", t / hz, (n > 0 ? 1000 * t / hz / n : 0) }'
  echo "  memory: $(rss)  load: $(cut -d' ' -f1-3 /proc/loadavg)"
done
