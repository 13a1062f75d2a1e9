#!/usr/bin/env bash
# pictavor-cli import refuses, before any copy, a library or backup folder that is not there,
# is not a folder, cannot be written, or is the library itself: status 2, one message naming
# the folder on stderr, nothing on stdout, the card untouched and nothing created.
set -u
cli=$1
failures=0
work=$(mktemp -d)
# The import history of this test's imports stays in its own folder, never in the user's.
export XDG_DATA_HOME=$work/data
chmod 755 "$work"
trap 'umount "$work/ro-lib" 2>/dev/null; rm -rf "$work"' EXIT

fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

card=$work/card
mkdir -p "$card/DCIM/100CANON"
head -c 300000 /dev/urandom >"$card/DCIM/100CANON/IMG_0001.CR3"
head -c 100000 /dev/urandom >"$card/DCIM/100CANON/IMG_0001.JPG"
card_state() { (cd "$card" && find . -printf '%p %s %T@\n' | sort && find . -type f -exec xxhsum -H3 {} + | sort -k2); }
card_state >"$work/card.before"

settings() {  # settings DESTINATION BACKUP (BACKUP may be empty: none)
  local backup=""
  [ -n "$2" ] && backup=", \"backup_destination\": \"$2\""
  printf '{"source": "%s", "destination": "%s", "mode": "move", "folder_template": "{YYYY}/{MM}",
           "filename_template": "{Name}"%s}' "$card" "$1" "$backup"
}

# expect_refused NAME DESTINATION BACKUP MESSAGE [RUNNER...]
expect_refused() {
  local name=$1 destination=$2 backup=$3 message=$4
  shift 4
  settings "$destination" "$backup" >"$work/settings.json"
  local out status
  out=$("$@" "$cli" import "$work/settings.json" 2>"$work/err"); status=$?
  [ "$status" = 2 ] || fail "$name: status $status"
  [ -z "$out" ] || fail "$name: stdout [$out]"
  [ "$(cat "$work/err")" = "$message" ] || fail "$name: stderr [$(cat "$work/err")], wanted [$message]"
  card_state | cmp -s - "$work/card.before" || fail "$name: the card changed"
  local created
  created=$(find "$work" -path "$card" -prune -o \( -type f -newer "$work/marker" ! -name settings.json ! -name err ! -name card.before \
    -o -type d -name Volumes -o -type d -name '20[0-9][0-9]' \) -print)
  [ -z "$created" ] || fail "$name: something was created: $created"
}

mkdir -p "$work/lib" "$work/backup" "$work/lib/inside" "$work/drive"
printf 'a file' >"$work/lib.txt"
ln -s "$work/lib" "$work/lib-link"
ln -s "$work/unplugged" "$work/dangling"
touch "$work/marker"
sleep 0.01

expect_refused "library missing" "$work/Volumes/Photos" "$work/backup" \
  "destination folder does not exist: $work/Volumes/Photos"
expect_refused "library is a file" "$work/lib.txt" "$work/backup" "destination is not a folder: $work/lib.txt"
expect_refused "library is a link to nothing" "$work/dangling" "" "destination folder does not exist: $work/dangling"
expect_refused "backup drive unplugged" "$work/lib" "$work/Volumes/Backup" \
  "backup folder does not exist: $work/Volumes/Backup"
expect_refused "library a file and the backup unplugged" "$work/lib.txt" "$work/Volumes/Backup" \
  "destination is not a folder: $work/lib.txt"
expect_refused "backup is a file" "$work/lib" "$work/lib.txt" "backup is not a folder: $work/lib.txt"
expect_refused "backup is the library" "$work/lib" "$work/lib" "backup folder is the destination folder: $work/lib"
expect_refused "backup is the library through a link" "$work/lib" "$work/lib-link" \
  "backup folder is the destination folder: $work/lib-link"
expect_refused "backup inside the library" "$work/lib" "$work/lib/inside" \
  "backup folder is inside the destination folder: $work/lib/inside"
expect_refused "backup containing the library" "$work/lib/inside" "$work/lib" \
  "backup folder contains the destination folder: $work/lib"

# A library the user cannot write to. Root writes into a 0555 folder, so as root the import
# runs as the user nobody; a read-only mount is refused the same way.
mkdir -p "$work/ro-lib"
chmod 555 "$work/ro-lib"
if [ "$(id -u)" != 0 ]; then
  expect_refused "library not writable" "$work/ro-lib" "" "destination folder cannot be written: $work/ro-lib"
elif command -v setpriv >/dev/null && setpriv --reuid=65534 --regid=65534 --clear-groups test -r "$card/DCIM/100CANON/IMG_0001.CR3" \
    && setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$cli"; then
  expect_refused "library not writable" "$work/ro-lib" "" "destination folder cannot be written: $work/ro-lib" \
    setpriv --reuid=65534 --regid=65534 --clear-groups
else
  echo "SKIP library not writable: cannot run the program as an unprivileged user here"
fi
if [ "$(id -u)" = 0 ] && mount --bind "$work/drive" "$work/ro-lib" 2>/dev/null &&
    mount -o remount,bind,ro "$work/ro-lib" 2>/dev/null; then
  expect_refused "library on a read-only mount" "$work/ro-lib" "$work/backup" \
    "destination folder cannot be written: $work/ro-lib"
  umount "$work/ro-lib"
else
  echo "SKIP read-only mount: mounting needs root"
fi

# Roots that are there: the folders below them are still created, and the import runs.
settings "$work/lib" "$work/backup" >"$work/settings.json"
out=$("$cli" import "$work/settings.json" 2>"$work/err"); status=$?
[ "$status" = 0 ] || fail "roots present: status $status, stderr $(cat "$work/err")"
[ "$(jq -r '.copied' <<<"$out")" = 2 ] || fail "roots present: summary $out"
for root in lib backup; do
  [ "$(find "$work/$root" -type f -name 'IMG_0001.*' | wc -l)" = 2 ] || fail "roots present: $root lacks the copies"
done

[ "$failures" -eq 0 ] && echo "import roots: all cases passed"
exit "$failures"
