#!/usr/bin/env bash
# pictavor-cli thumbnail: a JPEG on stdout, long side at most SIZE and upright, or status 1
# with a message and nothing on stdout when the file holds no picture.
set -u
cli=$1
command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null || { echo "ffmpeg is needed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

ffmpeg -loglevel error -f lavfi -i testsrc=size=640x480 -frames:v 1 "$work/IMG_0001.JPG"
cp "$work/IMG_0001.JPG" "$work/IMG_0002.JPG"
# Stored turned, as a camera held upright writes it.
exiftool -q -overwrite_original -Orientation#=6 "$work/IMG_0002.JPG"
echo "not a picture" > "$work/notes.jpg"
mkdir "$work/folder.jpg"

size_of() { ffprobe -v error -show_entries stream=width,height -of csv=p=0 "$1" 2>/dev/null; }

while read -r name file size want; do
  args=("$work/$file")
  [ "$size" = "-" ] || args+=("$size")
  if ! "$cli" thumbnail "${args[@]}" >"$work/out.jpg" 2>"$work/err"; then
    fail "$name: status $? ($(cat "$work/err"))"
    continue
  fi
  [ "$(head -c 2 "$work/out.jpg" | od -An -tx1 | tr -d ' ')" = "ffd8" ] || fail "$name: not a JPEG"
  got=$(size_of "$work/out.jpg")
  [ "$got" = "$want" ] || fail "$name: $got, wanted $want"
  [ -s "$work/err" ] && fail "$name: said $(cat "$work/err")"
done <<'CASES'
default-size IMG_0001.JPG - 256,192
small IMG_0001.JPG 100 100,75
orientation IMG_0002.JPG 100 75,100
larger-than-picture IMG_0001.JPG 1000 640,480
CASES

expect_refusal() {  # NAME STATUS STDERR-PATTERN ARGS...
  local name=$1 want_status=$2 pattern=$3
  shift 3
  "$cli" thumbnail "$@" >"$work/out" 2>"$work/err"
  local status=$?
  [ "$status" = "$want_status" ] || fail "$name: status $status, wanted $want_status"
  [ -s "$work/out" ] && fail "$name: wrote to stdout"
  grep -q -- "$pattern" "$work/err" || fail "$name: said [$(cat "$work/err")]"
}
expect_refusal no-picture 1 "notes.jpg: no picture in this file" "$work/notes.jpg"
expect_refusal missing 1 "No such file or directory" "$work/gone.jpg"
expect_refusal folder 1 "folder.jpg: not a file" "$work/folder.jpg"
expect_refusal no-file 2 "usage: pictavor-cli thumbnail FILE"
expect_refusal size-zero 2 "the size must be" "$work/IMG_0001.JPG" 0
expect_refusal size-text 2 "the size must be" "$work/IMG_0001.JPG" 12px
expect_refusal size-huge 2 "the size must be" "$work/IMG_0001.JPG" 99999
expect_refusal extra 2 "usage:" "$work/IMG_0001.JPG" 10 10

"$cli" --help | grep -q '^  thumbnail ' || fail "help lists thumbnail"

[ "$failures" -eq 0 ] && echo "thumbnail: all cases passed"
exit "$failures"
