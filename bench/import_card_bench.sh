#!/usr/bin/env bash
# Import from a card as slow as a real one: the card is an ext4 file system on a loop
# device whose reads are throttled to 90 MB/s (a fast SD card in a USB 3 reader), the
# library on the machine's own disk. Times a copy-mode and a move-mode import of the same
# card, each from a cold cache, and prints both: move mode reads every original from the
# card a second time before deleting it, and this shows what that costs.
#
# usage: bench/import_card_bench.sh [GROUPS] [PICTAVOR_CLI] [ROUNDS]
#   GROUPS        photos on the card (default 40), each an 8 MB RAW, a 2 MB JPEG and a sidecar
#   PICTAVOR_CLI  the program to measure (default build/release/pictavor-cli)
#   ROUNDS        measurements of each mode (default 1); the figures are the medians
# CARD_READ_BPS sets the throttle in bytes per second (default 90000000). Needs root, a loop
# device and the blkio controller (cgroup v1 blkio.throttle.read_bps_device or cgroup v2
# io.max); without the controller it measures unthrottled and says so.
set -euo pipefail
cd "$(dirname "$0")/.."

groups=${1:-40}
cli=$(realpath "${2:-build/release/pictavor-cli}")
rounds=${3:-1}
bps=${CARD_READ_BPS:-90000000}
die() { echo "import_card_bench: $*" >&2; exit 2; }
[ -x "$cli" ] || die "no program at $cli (build it first: scripts/build release)"
[ "$(id -u)" = 0 ] || die "needs root (loop device, mount, cgroup, dropping the cache)"
for tool in losetup mkfs.ext4 mount umount; do command -v "$tool" >/dev/null || die "$tool is missing"; done

work=$(mktemp -d "${BENCH_DIR:-/tmp}/pictavor-card-bench-XXXXXX")
# shellcheck source=throttled_card.sh
. bench/throttled_card.sh
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The photos, made once on the machine's disk and put on the card before each run.
echo "making $groups photos..." >&2
master=$work/master/DCIM/100CANON
mkdir -p "$master"
# shellcheck source=random_groups.sh
. bench/random_groups.sh
make_random_groups "$master" "$groups"
card_bytes=$(du -sb "$work/master" | cut -f1)

# The card: ext4 on a loop device, reads throttled.
make_card "$card_bytes" 64 pictavor-card-bench

load_card() {
  find "$work/card" -mindepth 1 -delete
  cp -r "$work/master/DCIM" "$work/card/"
}

# The card's own speed as the import sees it: one cold read of every file.
load_card
cold
start=$(now)
run_throttled find "$work/card" -type f -exec cat {} + >/dev/null
card_read=$(calc "$(now) - $start")

# Each import is a first import: the import history goes with the library it filled.
export XDG_DATA_HOME=$work/data
measure() {  # measure MODE: seconds of one cold import
  local start seconds
  rm -rf "$work/library" "$XDG_DATA_HOME"
  mkdir -p "$work/library"
  load_card
  printf '{"source": "%s", "destination": "%s", "mode": "%s"}' "$work/card" "$work/library" "$1" >"$work/settings.json"
  cold
  start=$(now)
  run_throttled "$cli" import "$work/settings.json" >"$work/summary.json" || die "$1 import failed: $(head -c 2000 "$work/summary.json")"
  seconds=$(calc "$(now) - $start")
  if [ "$1" = move ] && [ -n "$(find "$work/card" -type f)" ]; then die "move import left originals on the card"; fi
  echo "$seconds"
}

copy_times=() move_times=()
for round in $(seq 1 "$rounds"); do
  echo "round $round of $rounds..." >&2
  copy_times+=("$(measure copy)")
  move_times+=("$(measure move)")
done
copy=$(printf '%s\n' "${copy_times[@]}" | median)
move=$(printf '%s\n' "${move_times[@]}" | median)
mb=$(calc "$card_bytes / 1000000")

echo "card: $groups photos, $mb MB on ext4 on $device, throttle: $throttle"
printf 'reading the card once (cat):  %6.2f s  %6.1f MB/s\n' "$card_read" "$(calc "$mb / $card_read")"
printf 'import, copy mode:            %6.2f s  %6.1f MB/s\n' "$copy" "$(calc "$mb / $copy")"
printf 'import, move mode:            %6.2f s  %6.1f MB/s  (%.2f x copy mode)\n' "$move" "$(calc "$mb / $move")" "$(calc "$move / $copy")"
