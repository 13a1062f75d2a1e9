#!/usr/bin/env bash
# The preview grid from a card as slow as a real one: a card of GROUPS RAW+JPEG groups on an
# ext4 loop device whose reads are throttled to 90 MB/s, cache dropped. Times the plan with
# states, then every group's thumbnail right after it, and counts the bytes read from the
# card; then, cache dropped again, `exiftool -b -ThumbnailImage` extracting the same
# thumbnails. Each RAW is 24 MB as the card sees it (TIFF-structured, the sensor data a hole
# in the file so the card image stays small) with a 1620x1080 JPEG preview; each JPEG is
# 4000x3000 with a 160x120 EXIF thumbnail.
#
# usage: bench/preview_bench.sh [GROUPS] [PICTAVOR_CLI] [SIZE]
#   GROUPS        RAW+JPEG groups on the card (default 1000)
#   PICTAVOR_CLI  the program to measure (default build/release/pictavor-cli)
#   SIZE          the thumbnails' long side (default 256)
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
size=${3:-256}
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

echo "making $groups groups..." >&2
ffmpeg -loglevel error -f lavfi -i testsrc2=size=1620x1080 -vf noise=alls=12:allf=t -frames:v 1 -q:v 3 "$work/preview.jpg"
ffmpeg -loglevel error -f lavfi -i testsrc2=size=4000x3000 -vf noise=alls=10:allf=t -frames:v 1 -q:v 3 "$work/photo.jpg"
ffmpeg -loglevel error -i "$work/photo.jpg" -vf scale=160:120 -q:v 4 "$work/thumb.jpg"
exiftool -q -overwrite_original '-ThumbnailImage<=thumb.jpg' -DateTimeOriginal='2024:07:14 08:00:00' \
  "$work/photo.jpg" >/dev/null 2>&1 || exiftool -q -overwrite_original "-ThumbnailImage<=$work/thumb.jpg" \
  -DateTimeOriginal='2024:07:14 08:00:00' "$work/photo.jpg"
master=$work/master/DCIM/100NIKON
mkdir -p "$master"
python3 - "$master" "$groups" "$work/preview.jpg" "$work/photo.jpg" <<'PY'
import os, shutil, struct, sys
folder, groups, preview_path, photo_path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
preview = open(preview_path, "rb").read()
raw_bytes = 24 * 1000 * 1000

def raw(date):
    # IFD0: the sensor data (a strip at the end, left a hole) and the date; IFD1: the JPEG
    # preview, as TIFF-based RAW files carry it.
    date = date.encode() + b"\0"
    ifd0 = [(0x00FE, 4, 0), (0x0100, 4, 6016), (0x0101, 4, 4016), (0x0102, 3, 16), (0x0103, 3, 1),
            (0x0106, 3, 32803), (0x0111, 4, None), (0x0112, 3, 1), (0x0115, 3, 1), (0x0117, 4, None),
            (0x0132, 2, None)]
    ifd1 = [(0x0103, 3, 6), (0x0201, 4, None), (0x0202, 4, len(preview))]
    ifd0_at = 8
    ifd1_at = ifd0_at + 2 + 12 * len(ifd0) + 4
    date_at = ifd1_at + 2 + 12 * len(ifd1) + 4
    preview_at = date_at + len(date) + (len(date) % 2)
    strip_at = preview_at + len(preview) + 4096
    strip_bytes = raw_bytes - strip_at
    values = {0x0111: strip_at, 0x0117: strip_bytes, 0x0201: preview_at}
    out = bytearray(b"II*\0" + struct.pack("<I", ifd0_at))
    for entries, next_ifd in ((ifd0, ifd1_at), (ifd1, 0)):
        out += struct.pack("<H", len(entries))
        for tag, kind, value in entries:
            if tag == 0x0132:
                out += struct.pack("<HHII", tag, 2, len(date), date_at)
            elif kind == 3:
                out += struct.pack("<HHIHH", tag, 3, 1, value, 0)
            else:
                out += struct.pack("<HHII", tag, 4, 1, values.get(tag, value))
        out += struct.pack("<I", next_ifd)
    out += date + b"\0" * (len(date) % 2) + preview
    return bytes(out), strip_at

for i in range(1, groups + 1):
    stem = os.path.join(folder, "DSC_%04d" % i)
    minute, second = divmod(i, 60)
    head, strip_at = raw("2024:07:14 %02d:%02d:%02d" % (8 + minute // 60, minute % 60, second))
    with open(stem + ".NEF", "wb") as f:
        f.write(head)
        f.truncate(raw_bytes)  # the sensor data: a hole, read by nobody in this benchmark
    shutil.copyfile(photo_path, stem + ".JPG")
PY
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
