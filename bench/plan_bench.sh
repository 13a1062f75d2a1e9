#!/usr/bin/env bash
# Benchmark of `pictavor-cli plan` against `exiftool -r -DateTimeOriginal` over the same
# synthetic card (GROUPS groups of RAW + JPEG + .xmp, default 10,000). Prints both wall
# times, their ratio and the plan's peak memory. Not a test: nothing is asserted.
#
# usage: bench/plan_bench.sh [GROUPS] [PICTAVOR_CLI]   (default build/release/pictavor-cli)
set -euo pipefail
cd "$(dirname "$0")/.."
groups=${1:-10000}
cli=${2:-build/release/pictavor-cli}
[ -x "$cli" ] || { echo "plan_bench: $cli not found (run scripts/build release)" >&2; exit 2; }
command -v exiftool >/dev/null || { echo "plan_bench: exiftool not found (run scripts/setup)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "plan_bench: /usr/bin/time not found (run scripts/setup)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "generating $groups groups ($((groups * 3)) files)..."
python3 bench/plan_fixtures.py "$work/CARD" "$groups"
printf '{"source":"%s","destination":"%s"}' "$work/CARD" "$work/Library" > "$work/config.json"

seconds() { date +%s.%N; }

# One untimed pass each so both read from a warm page cache.
"$cli" plan "$work/config.json" > /dev/null
exiftool -q -r -DateTimeOriginal "$work/CARD" > /dev/null

start=$(seconds)
/usr/bin/time -v -o "$work/time.txt" "$cli" plan "$work/config.json" > "$work/plan.json"
plan_end=$(seconds)
exiftool -q -r -DateTimeOriginal "$work/CARD" > "$work/exiftool.txt"
exif_end=$(seconds)

python3 - "$start" "$plan_end" "$exif_end" "$work/time.txt" "$work/plan.json" "$groups" <<'PY'
import json, re, sys
start, plan_end, exif_end = map(float, sys.argv[1:4])
peak_kib = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", open(sys.argv[4]).read()).group(1))
plan = json.load(open(sys.argv[5]))
groups = int(sys.argv[6])
assert len(plan["groups"]) == groups and plan["total_files"] == 3 * groups, "unexpected plan"
assert plan["groups"][0]["make"] == "NIKON CORPORATION", "RAW metadata not read"
plan_s, exif_s = plan_end - start, exif_end - plan_end
print(f"files:              {plan['total_files']} in {groups} groups")
print(f"pictavor-cli plan:  {plan_s:.2f} s")
print(f"exiftool -r:        {exif_s:.2f} s")
print(f"ratio:              {exif_s / plan_s:.1f}x faster")
print(f"plan peak memory:   {peak_kib / 1024:.1f} MiB ({peak_kib * 1024 / plan['total_files']:.0f} bytes per file)")
PY
