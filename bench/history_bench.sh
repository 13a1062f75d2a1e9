#!/usr/bin/env bash
# The import history's gain: a card imported once, then the same card imported again into
# the same library. The second import should read under 10 % of the card's bytes and take
# under a tenth of the first import's time, since the history knows every group without
# reading it.
#
# usage: bench/history_bench.sh [GROUPS] [PICTAVOR_CLI]
#   GROUPS        photos on the card (default 300); each an 8 MB RAW, a 2 MB JPEG and a sidecar
#   PICTAVOR_CLI  the program to measure (default build/release/pictavor-cli)
# The bytes read are the kernel's count (rchar in /proc/PID/io) of everything the import and
# its metadata workers read, taken from a shell that waited for them. The card, the library
# and the history are made under $BENCH_DIR (default: a new folder in /tmp) and removed at
# the end. As root the page cache is dropped before each import.
set -euo pipefail
cd "$(dirname "$0")/.."

groups=${1:-300}
cli=$(realpath "${2:-build/release/pictavor-cli}")
[ -x "$cli" ] || { echo "history_bench: no program at $cli (build it first: scripts/build release)" >&2; exit 2; }

work=$(mktemp -d "${BENCH_DIR:-/tmp}/pictavor-history-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
card=$work/card/DCIM/100CANON
mkdir -p "$card" "$work/lib"

can_drop_caches=false
if [ "$(id -u)" = 0 ] && [ -w /proc/sys/vm/drop_caches ]; then can_drop_caches=true; fi
cold_start() {
  sync
  if $can_drop_caches; then echo 1 >/proc/sys/vm/drop_caches; fi
}
calc() { awk "BEGIN { print $1 }"; }

echo "making a card of $groups photos..." >&2
# shellcheck source=random_groups.sh
. bench/random_groups.sh
make_random_groups "$card" "$groups"
card_bytes=$(du -sb "$work/card" | cut -f1)

printf '{"source": "%s", "destination": "%s"}' "$work/card" "$work/lib" >"$work/settings.json"

# Runs one import; prints "SECONDS RCHAR". The shell that starts the import waits for it,
# and the kernel adds a waited-for child's reads (and its own children's) to the waiter's.
measure() {  # measure LABEL
  cold_start
  bash -c '
    start=$(date +%s.%N)
    "$1" import "$2" --history "$3" >"$4" 2>/dev/null || { echo "history_bench: the import failed" >&2; exit 1; }
    end=$(date +%s.%N)
    echo "$(awk "BEGIN { print $end - $start }") $(sed -n "s/^rchar: //p" /proc/$$/io)"
  ' _ "$cli" "$work/settings.json" "$work/history.sqlite3" "$work/$1.json"
}

read -r first_seconds first_read < <(measure first)
read -r second_seconds second_read < <(measure second)
identical=$(sed -n 's/.*"skipped_identical":\([0-9]*\).*/\1/p' "$work/second.json")

echo "card: $groups groups, $(calc "$card_bytes / 1e6") MB; load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-16s %10s %14s %12s\n' "" "seconds" "bytes read" "of the card"
printf '%-16s %10.2f %14d %11.1f%%\n' "first import" "$first_seconds" "$first_read" "$(calc "100 * $first_read / $card_bytes")"
printf '%-16s %10.2f %14d %11.1f%%\n' "second import" "$second_seconds" "$second_read" "$(calc "100 * $second_read / $card_bytes")"
echo "second import: $identical files known as identical; $(calc "$second_seconds / $first_seconds") of the first import's time"
