#!/usr/bin/env bash
# The plan from a card as slow as a real one, side by side with exiftool: a card of GROUPS
# RAW+JPEG groups (see raw_jpeg_groups.sh) on an ext4 loop device whose reads are throttled
# to 90 MB/s, at two device readaheads: 2,560 KB (a loop device's default; NVMe and some USB
# readers set as much) and 128 KB (a typical USB card reader). For each: `pictavor-cli plan`
# and `exiftool -fast` reading the same dates, sub-seconds, make, model and lens, each from
# a dropped cache (the tools' own files read again right after the drop: only the card is
# cold), with its time and the bytes it read from the card.
#
# usage: bench/plan_card_bench.sh [GROUPS] [PICTAVOR_CLI]
#   GROUPS        RAW+JPEG groups on the card (default 200)
#   PICTAVOR_CLI  the program to measure (default build/release/pictavor-cli)
# CARD_READ_BPS sets the throttle in bytes per second (default 90000000). Needs root, a loop
# device, ffmpeg, exiftool, jq and the blkio controller (else it measures unthrottled and says so).
set -euo pipefail
cd "$(dirname "$0")/.."

groups=${1:-200}
cli=$(realpath "${2:-build/release/pictavor-cli}")
bps=${CARD_READ_BPS:-90000000}
die() { echo "plan_card_bench: $*" >&2; exit 2; }
[ -x "$cli" ] || die "no program at $cli (build it first: scripts/build release)"
[ "$(id -u)" = 0 ] || die "needs root (loop device, mount, cgroup, readahead, dropping the cache)"
for tool in losetup mkfs.ext4 mount umount ffmpeg exiftool jq python3; do
  command -v "$tool" >/dev/null || die "$tool is missing"
done

work=$(mktemp -d "${BENCH_DIR:-/tmp}/pictavor-plan-card-bench-XXXXXX")
# shellcheck source=throttled_card.sh
. bench/throttled_card.sh
# shellcheck source=raw_jpeg_groups.sh
. bench/raw_jpeg_groups.sh

echo "making $groups groups..." >&2
make_raw_jpeg_groups "$work/master/DCIM/100NIKON" "$groups"
card_bytes=$(find "$work/master" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f\n", s }')
files=$(find "$work/master" -type f | wc -l)

make_card "$card_bytes" 256 pictavor-plan-card-bench
cp -r --sparse=always "$work/master/DCIM" "$work/card/"
mkdir -p "$work/library"
printf '{"source": "%s", "destination": "%s"}' "$work/card" "$work/library" >"$work/settings.json"
sectors_read() { awk '{ print $3 }' "/sys/block/$(basename "$device")/stat"; }

# A one-group card outside the measured one: each tool reads it right after the cache is
# dropped, so that its own program files and libraries are in memory again, as they are for
# a program already running, and only the card is cold.
mkdir -p "$work/warm/DCIM"
cp "$work/master/DCIM/100NIKON/DSC_0001".* "$work/warm/DCIM/"
printf '{"source": "%s", "destination": "%s"}' "$work/warm" "$work/library" >"$work/warm.json"
warm_up() {
  "$cli" plan "$work/warm.json" >/dev/null 2>&1 || true
  exiftool -fast -q -j -r -DateTimeOriginal -SubSecTimeOriginal -CreateDate -ModifyDate -Make -Model -LensModel \
    "$work/warm" >/dev/null 2>&1 || true
}

# measure NAME COMMAND...: from a dropped card cache, prints "SECONDS BYTES" of the command.
measure() {
  cold
  warm_up
  local before start
  before=$(sectors_read)
  start=$(now)
  run_throttled "$@" >"$work/out" 2>"$work/err" || die "$1 failed: $(head -c 500 "$work/err")"
  echo "$(calc "$(now) - $start") $(( ($(sectors_read) - before) * 512 ))"
}

echo "card: $groups RAW+JPEG groups, $files files, $(calc "$card_bytes / 1000000") MB, ext4 on $device, throttle: $throttle"
printf '%-16s %-24s %9s %11s %12s\n' readahead tool seconds 'MB read' 'KB a file'
for readahead_kb in 2560 128; do
  echo "$readahead_kb" >"/sys/block/$(basename "$device")/queue/read_ahead_kb"
  read -r plan_seconds plan_bytes < <(measure "$cli" plan "$work/settings.json")
  jq -e --argjson n "$groups" '.groups | length == $n' "$work/out" >/dev/null || die "the plan does not hold $groups groups"
  read -r exif_seconds exif_bytes < <(measure exiftool -fast -q -j -r -DateTimeOriginal -SubSecTimeOriginal \
    -CreateDate -ModifyDate -Make -Model -LensModel "$work/card")
  for row in "pictavor-cli plan:$plan_seconds:$plan_bytes" "exiftool -fast:$exif_seconds:$exif_bytes"; do
    IFS=: read -r tool seconds bytes <<<"$row"
    printf '%-16s %-24s %9.2f %11.1f %12.1f\n' "$readahead_kb KB" "$tool" "$seconds" "$(calc "$bytes / 1000000")" \
      "$(calc "$bytes / 1024 / $files")"
  done
  printf '%-16s %-24s %9.1fx\n' "" "plan faster by" "$(calc "$exif_seconds / $plan_seconds")"
done
