#!/usr/bin/env bash
# pictavor-cli import --report FILE.csv: the report as CSV, one line per report row of the
# summary (every status), with the XXH3 digest each copy was verified with; the cause of
# every error row, also when the library drive fills up during the import.
#
# usage: report_test.sh PICTAVOR_CLI
set -u
cli=$1
work=$(mktemp -d)
point=
cleanup() {
  [ -n "$point" ] && { umount "$point" 2>/dev/null || umount -l "$point" 2>/dev/null; }
  rm -rf "$work"
}
trap cleanup EXIT
export TZ=UTC
# Whatever the program keeps of its imports stays in the test's folder.
export XDG_DATA_HOME=$work/data

# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
for tool in jq xxhsum python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
sum_of() { xxhsum -H3 <"$1" | sed 's/.* = //'; }

# The CSV as JSON rows, read by a real CSV reader: [{status, source, ...}], or the error.
csv_rows() {
  python3 -c '
import csv, json, sys
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    rows = list(csv.reader(f, strict=True))
header, body = rows[0], rows[1:]
print(json.dumps({"header": header, "rows": [dict(zip(header, r)) for r in body], "widths": sorted({len(r) for r in rows})}))
' "$1"
}

# What each CSV line must say, made from the summary's JSON rows.
expected_rows() {
  jq -c '[.rows[] | {status, source: .src, destination: (.dst // ""), size: ((.size // "") | tostring),
                     xxh3: (.xxh3 // ""), detail: (.detail // "")}]' <<<"$1"
}

# ---- every status of an ordinary import -------------------------------------------------
card=$work/card lib=$work/lib
mkdir -p "$card/DCIM/100CANON" "$lib/imported/Videos"
head -c 1500000 /dev/urandom >"$card/DCIM/100CANON/IMG_0001.CR3"
head -c 100000 /dev/urandom >"$card/DCIM/100CANON/IMG_0001.JPG"    # excluded: RAW only
head -c 90000 /dev/urandom >"$card/DCIM/100CANON/IMG_0002.JPG"     # renamed: the name is taken
head -c 80000 /dev/urandom >"$card/DCIM/100CANON/IMG_0003.JPG"     # identical: already there
head -c 70000 /dev/urandom >"$card/DCIM/100CANON/a,b \"q\".JPG"    # copied, a name CSV must quote
head -c 60000 /dev/urandom >"$card/DCIM/100CANON/CLIP.MP4"         # error: Videos is a file
printf 'not a photo' >"$card/DCIM/readme.txt"                      # ignored
head -c 1000 /dev/urandom >"$lib/imported/IMG_0002.JPG"
cp "$card/DCIM/100CANON/IMG_0003.JPG" "$lib/imported/IMG_0003.JPG"
rmdir "$lib/imported/Videos" && printf 'in the way' >"$lib/imported/Videos"
printf '{"source": "%s", "destination": "%s", "folder_template": "imported", "filename_template": "{Name}",
         "pair_mode": "raw_only", "video_mode": "separate", "keywords": ["Report"]}' "$card" "$lib" >"$work/settings.json"

out=$("$cli" import "$work/settings.json" --report "$work/report.csv" 2>"$work/err"); status=$?
[ "$status" = 1 ] || fail "report: status $status (an error row is expected): $(cat "$work/err")"
[ -f "$work/report.csv" ] || fail "report: no file written"
csv=$(csv_rows "$work/report.csv" 2>&1) || fail "report: not CSV: $csv"
check "header" '.header == ["status","source","destination","size","xxh3","detail"]' "$csv"
check "same width" '.widths == [6]' "$csv"
want=$(expected_rows "$out")
check "one line per row, in order" ".rows == $want" "$csv"
for s in copied renamed identical error xmp_created excluded ignored; do
  check "status $s present" "[.rows[].status] | index(\"$s\") != null" "$csv"
done
check "the error says why" '[.rows[] | select(.status == "error")] | length == 1 and .[0].detail != ""' "$csv"
check "error cause" '[.rows[] | select(.status == "error") | .cause] == ["other"]' "$out"
check "no cause elsewhere" '[.rows[] | select(.status != "error" and has("cause"))] == []' "$out"
# The digest of every copy is the one of the file now in the library and of its original.
n=$(jq '[.rows[] | select(.status == "copied" or .status == "renamed")] | length' <<<"$out")
[ "$n" = 3 ] || fail "copied and renamed rows: $n, expected 3"
while IFS=$'\t' read -r source destination size digest; do
  [ "$digest" = "$(sum_of "$lib/$destination")" ] || fail "digest of $destination: $digest"
  [ "$digest" = "$(sum_of "$card/$source")" ] || fail "digest of the original $source: $digest"
  [ "$size" = "$(stat -c %s "$card/$source")" ] || fail "size of $source: $size"
  [[ "$digest" =~ ^[0-9a-f]{16}$ ]] || fail "digest $digest is not 16 lower-case hex digits"
done < <(jq -r '.rows[] | select(.status == "copied" or .status == "renamed") | [.source, .destination, .size, .xxh3] | @tsv' <<<"$csv")
grep -q $'\r$' "$work/report.csv" || fail "report: lines do not end in CRLF"

# A report that cannot be written: the import still happens and says so, status 1.
rm -rf "$lib" "$XDG_DATA_HOME" && mkdir -p "$lib"
out=$("$cli" import "$work/settings.json" --report "$work/no such folder/report.csv" 2>"$work/err"); status=$?
[ "$status" = 1 ] || fail "unwritable report: status $status"
grep -q "report.*No such file or directory" "$work/err" || fail "unwritable report: stderr $(cat "$work/err")"
check "unwritable report: the import ran" '.copied >= 3' "$out"
[ -e "$work/no such folder" ] && fail "unwritable report: the folder was created"
# Never in the library unasked: only the named file is written.
[ -z "$(find "$lib" -name '*.csv')" ] || fail "a report landed in the library"
"$cli" import "$work/settings.json" --report >/dev/null 2>&1
[ $? = 2 ] || fail "--report without a file name is not refused"
"$cli" --help | grep -q -- '--report CSV' || fail "help does not name --report"

# ---- a library drive that fills during the import ----------------------------------------
if [ "$(id -u)" != 0 ]; then
  echo "SKIP full library: mounting a tmpfs needs root"
else
  point=$work/small
  mkdir -p "$point"
  if ! mount -t tmpfs -o size=1m tmpfs "$point" 2>/dev/null; then
    point=
    echo "SKIP full library: cannot mount a tmpfs"
  else
    full_card=$work/full_card
    mkdir -p "$full_card/DCIM/100CANON"
    for i in 1 2 3 4 5 6; do head -c 400000 /dev/urandom >"$full_card/DCIM/100CANON/IMG_000$i.JPG"; done
    printf '{"source": "%s", "destination": "%s", "folder_template": "imported", "filename_template": "{Name}"}' \
      "$full_card" "$point" >"$work/full.json"
    out=$("$cli" import "$work/full.json" --report "$work/full.csv" 2>"$work/err"); status=$?
    [ "$status" = 1 ] || fail "full library: status $status"
    check "full library: some copied, some failed" '.copied >= 1 and (.errors | length) >= 1' "$out"
    check "full library: every error row says the library is full" \
      '[.rows[] | select(.status == "error") | .cause] | length >= 1 and all(. == "destination_full")' "$out"
    check "full library: the system's text kept" \
      '[.rows[] | select(.status == "error") | .detail] | all(test("No space left on device"))' "$out"
    csv=$(csv_rows "$work/full.csv" 2>&1) || fail "full library: not CSV: $csv"
    check "full library: CSV rows" ".rows == $(expected_rows "$out")" "$csv"
    umount "$point" 2>/dev/null || umount -l "$point"
    point=
  fi
fi

[ "$failures" -eq 0 ] && echo "report: all cases passed"
exit "$failures"
