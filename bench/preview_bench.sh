#!/usr/bin/env bash
# The preview grid from a card as slow as a real one: a card of GROUPS RAW+JPEG groups on an
# ext4 loop device whose reads are throttled to 90 MB/s, cache dropped. Times the plan with
# states, then every group's thumbnail right after it, and counts the bytes read from the
# card; then, cache dropped again, `exiftool -b -ThumbnailImage` extracting the thumbnails
# of the same leaders, and of the groups' JPEGs. Each RAW is 24 MB as the card sees it (TIFF-structured, the sensor data a hole
# in the file so the card image stays small) with a 1620x1080 JPEG preview; each JPEG is
# 4000x3000 with a 160x120 EXIF thumbnail.
#
# usage: bench/preview_bench.sh [GROUPS] [PICTAVOR_CLI] [SIZE]
#   GROUPS        RAW+JPEG groups on the card (default 1000)
#   PICTAVOR_CLI  the program to measure (default build/release/pictavor-cli)
#   SIZE          the thumbnails' long side (default 160, what the grid asks for on a
#                 plain screen; it asks for 320 on a high-density one)
# The plan is timed as `pictavor-cli plan`; then, cache dropped again, the same plan and every
# thumbnail right after it through the window's own thumbnail route (pictavor_preview_bench,
# built beside the CLI: two metadata workers, started once). `pictavor-cli thumbnail` starts
# the program and a worker for each file (about 0.15 s here); it is for single pictures.
# CARD_READ_BPS sets the throttle in bytes per second (default 90000000). Needs root, a loop
# device, ffmpeg, exiftool, jq and the blkio controller (else it measures unthrottled and says so).
set -euo pipefail
cd "$(dirname "$0")/.."

groups=${1:-1000}
cli=$(realpath "${2:-build/release/pictavor-cli}")
size=${3:-160}
bps=${CARD_READ_BPS:-90000000}
die() { echo "preview_bench: $*" >&2; exit 2; }
[ -x "$cli" ] || die "no program at $cli (build it first: scripts/build release)"
driver=$(dirname "$cli")/pictavor_preview_bench
[ -x "$driver" ] || die "no program at $driver (built with the CLI)"
[ "$(id -u)" = 0 ] || die "needs root (loop device, mount, cgroup, dropping the cache)"
for tool in losetup mkfs.ext4 mount umount ffmpeg exiftool jq python3; do
  command -v "$tool" >/dev/null || die "$tool is missing"
done

work=$(mktemp -d "${BENCH_DIR:-/tmp}/pictavor-preview-bench-XXXXXX")
# shellcheck source=throttled_card.sh
. bench/throttled_card.sh
# shellcheck source=raw_jpeg_groups.sh
. bench/raw_jpeg_groups.sh

echo "making $groups groups..." >&2
master=$work/master/DCIM/100NIKON
make_raw_jpeg_groups "$master" "$groups"
card_bytes=$(find "$work/master" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f\n", s }')

# The card: ext4 on a loop device, reads throttled, files copied sparse.
make_card "$card_bytes" 256 pictavor-preview-bench
mkdir -p "$work/library"
cp -r --sparse=always "$work/master/DCIM" "$work/card/"
sectors_read() { awk '{ print $3 }' "/sys/block/$(basename "$device")/stat"; }

printf '{"source": "%s", "destination": "%s"}' "$work/card" "$work/library" >"$work/settings.json"

# The plan, cold, as the CLI prints it.
cold
plan_read_before=$(sectors_read)
start=$(now)
run_throttled "$cli" plan "$work/settings.json" >"$work/plan.json" || die "plan failed"
cli_plan_seconds=$(calc "$(now) - $start")
plan_read_bytes=$(( ($(sectors_read) - plan_read_before) * 512 ))
jq -j '.groups[].leader + "\u0000"' "$work/plan.json" >"$work/leaders"

# The window's way, cold: the plan with states, then every thumbnail right after it.
cold
mkdir "$work/thumbnails"
read_before=$(sectors_read)
run_throttled "$driver" "$work/settings.json" "$size" "$work/thumbnails" >"$work/driver.out" ||
  die "a thumbnail failed: $(cat "$work/driver.out")"
read_bytes=$(( ($(sectors_read) - read_before) * 512 ))
read -r leader_count plan_seconds made thumbnail_seconds <"$work/driver.out"

# exiftool extracting the same thumbnails, cold, in one process.
cold
start=$(now)
tr '\0' '\n' <"$work/leaders" >"$work/leader-lines"
run_throttled exiftool -q -b -ThumbnailImage -w "$work/exiftool/%f.jpg" -@ "$work/leader-lines" >/dev/null 2>&1 || true
exiftool_seconds=$(calc "$(now) - $start")
exiftool_made=$(find "$work/exiftool" -name '*.jpg' -size +0 2>/dev/null | wc -l)

# And from the groups' JPEGs, whose EXIF thumbnails are the pictures a small tile takes.
cold
start=$(now)
sed 's/\.NEF$/.JPG/' "$work/leader-lines" >"$work/jpeg-lines"
run_throttled exiftool -q -b -ThumbnailImage -w "$work/exiftool-jpeg/%f.jpg" -@ "$work/jpeg-lines" >/dev/null 2>&1 || true
exiftool_jpeg_seconds=$(calc "$(now) - $start")
exiftool_jpeg_made=$(find "$work/exiftool-jpeg" -name '*.jpg' -size +0 2>/dev/null | wc -l)

mb=$(calc "$card_bytes / 1000000")
echo "card: $groups RAW+JPEG groups, $mb MB as files, ext4 on $device, throttle: $throttle"
printf 'pictavor-cli plan (cold):            %6.2f s  (%.1f MB read)\n' "$cli_plan_seconds" \
  "$(calc "$plan_read_bytes / 1000000")"
printf 'plan with states (cold, window way): %6.2f s  (%d groups)\n' "$plan_seconds" "$leader_count"
printf 'every thumbnail after it (%d px):    %6.2f s  (%d made)\n' "$size" "$thumbnail_seconds" "$made"
printf 'read from the card, plan+thumbnails: %6.1f MB  (%.2f %% of the card)\n' \
  "$(calc "$read_bytes / 1000000")" "$(calc "100 * $read_bytes / $card_bytes")"
printf 'exiftool -b -ThumbnailImage (cold):  %6.2f s  (%d extracted; %.1f x pictavor thumbnails)\n' \
  "$exiftool_seconds" "$exiftool_made" "$(calc "$exiftool_seconds / $thumbnail_seconds")"
printf 'the same from the JPEGs (cold):       %6.2f s  (%d extracted; %.1f x pictavor thumbnails)\n' \
  "$exiftool_jpeg_seconds" "$exiftool_jpeg_made" "$(calc "$exiftool_jpeg_seconds / $thumbnail_seconds")"
