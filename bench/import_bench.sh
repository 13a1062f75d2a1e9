#!/usr/bin/env bash
# Import throughput against the physical floor: `pictavor-cli import` (copy mode, default
# settings) of a synthetic card, compared with copying the same card with `cp -r`, `sync`,
# then reading every copy back from the device and hashing it with XXH3.
#
# usage: bench/import_bench.sh [GROUPS] [PICTAVOR_CLI] [ROUNDS]
#   GROUPS        number of photos on the card (default 300); each is an 8 MB RAW, a 2 MB
#                 JPEG and a small sidecar
#   PICTAVOR_CLI  the program to measure (default build/release/pictavor-cli)
#   ROUNDS        measurements of each (default 3); the figures are the medians
# The card and both libraries are made under $BENCH_DIR (default: a new folder in /tmp) on
# the same file system, and removed at the end. As root the page cache is dropped before
# each measurement so that both start from a cold card; otherwise the read-back of the
# baseline uses O_DIRECT and the card may be partly cached for both.
# A virtual disk's speed drifts from one run to the next, and whichever runs second writes
# where the first one's library was just deleted: the two take turns at going first, and
# one round alone says little.
set -euo pipefail
cd "$(dirname "$0")/.."

groups=${1:-300}
cli=$(realpath "${2:-build/release/pictavor-cli}")
rounds=${3:-3}
[ -x "$cli" ] || { echo "import_bench: no program at $cli (build it first: scripts/build release)" >&2; exit 2; }
for tool in xxhsum /usr/bin/time dd; do
  command -v "$tool" >/dev/null || { echo "import_bench: $tool is missing (scripts/setup)" >&2; exit 2; }
done

work=$(mktemp -d "${BENCH_DIR:-/tmp}/pictavor-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
card=$work/card/DCIM/100CANON
mkdir -p "$card"

can_drop_caches=false
if [ "$(id -u)" = 0 ] && [ -w /proc/sys/vm/drop_caches ]; then can_drop_caches=true; fi
cold_start() {
  sync
  if $can_drop_caches; then echo 1 >/proc/sys/vm/drop_caches; fi
}

now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }

echo "making a card of $groups photos..." >&2
# shellcheck source=random_groups.sh
. bench/random_groups.sh
make_random_groups "$card" "$groups"
card_bytes=$(du -sb "$work/card" | cut -f1)
card_files=$(find "$work/card" -type f | wc -l)

# Baseline: the copy, forced to storage, read back from the device and hashed.
measure_baseline() {
  rm -rf "$work/baseline"
  cold_start
  local start
  start=$(now)
  cp -r "$work/card" "$work/baseline"
  sync
  if $can_drop_caches; then
    echo 1 >/proc/sys/vm/drop_caches
    find "$work/baseline" -type f -print0 | xargs -0 xxhsum -q -H3 >/dev/null
  else
    find "$work/baseline" -type f -print0 | while IFS= read -r -d '' file; do
      dd if="$file" iflag=direct bs=1M status=none | xxhsum -q -H3 - >/dev/null
    done
  fi
  calc "$(now) - $start"
  rm -rf "$work/baseline"
}

# The import, copy mode, default settings.
printf '{"source": "%s", "destination": "%s"}' "$work/card" "$work/library" >"$work/settings.json"
# Each import is a first import: the import history goes with the library it filled.
export XDG_DATA_HOME=$work/data
measure_import() {
  rm -rf "$work/library" "$XDG_DATA_HOME"
  mkdir -p "$work/library"
  cold_start
  local start
  start=$(now)
  /usr/bin/time -v -o "$work/time.txt" "$cli" import "$work/settings.json" >"$work/summary.json"
  calc "$(now) - $start"
  local copied
  copied=$(grep -o '"copied":[0-9]*' "$work/summary.json" | cut -d: -f2)
  [ "$copied" = "$card_files" ] || { echo "import_bench: only $copied of $card_files files copied" >&2; exit 1; }
  rm -rf "$work/library"
}

baseline_times=()
import_times=()
peak_kb=0
for round in $(seq 1 "$rounds"); do
  if ((round % 2)); then
    baseline_seconds=$(measure_baseline)
    import_seconds=$(measure_import)
  else
    import_seconds=$(measure_import)
    baseline_seconds=$(measure_baseline)
  fi
  round_peak_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  ((round_peak_kb > peak_kb)) && peak_kb=$round_peak_kb
  baseline_times+=("$baseline_seconds")
  import_times+=("$import_seconds")
  printf 'round %d:    baseline %.2f s, import %.2f s, ratio %.3f  (load %s)\n' "$round" "$baseline_seconds" \
    "$import_seconds" "$(calc "$import_seconds / $baseline_seconds")" "$(cut -d' ' -f1 /proc/loadavg)" >&2
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
baseline_seconds=$(median "${baseline_times[@]}")
import_seconds=$(median "${import_times[@]}")

printf 'card:       %d files, %.1f MB (%d groups)\n' "$card_files" "$(calc "$card_bytes / 1000000")" "$groups"
printf 'cache:      %s\n' "$($can_drop_caches && echo 'dropped before each run' || echo 'not dropped (not root): O_DIRECT read-back')"
printf 'baseline:   %.2f s  (median of %d: cp -r, sync, read back and xxhsum -H3)\n' "$baseline_seconds" "$rounds"
printf 'import:     %.2f s  (median of %d, %.0f MB/s)\n' "$import_seconds" "$rounds" \
  "$(calc "$card_bytes / 1000000 / $import_seconds")"
printf 'ratio:      %.3f  (of the medians; aim: at most 1.15)\n' "$(calc "$import_seconds / $baseline_seconds")"
printf 'peak RSS:   %.1f MB  (aim: under 64 MB)\n' "$(calc "$peak_kb / 1024")"
