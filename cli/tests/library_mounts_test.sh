#!/usr/bin/env bash
# Libraries on real mounts: an exFAT drive mounted through FUSE (exfat-fuse on a loop
# device), where the copies must still carry the photos' modification times; a file system
# too small for the card; a read-only one. Each part needs root and its tools, and is
# skipped with a message when they are not there.
#
# usage: library_mounts_test.sh PICTAVOR_CLI
set -u
cli=$1
failures=0
skips=0
ran=0
export TZ=UTC

work=$(mktemp -d)
# The import history of this test's imports stays in its own folder, never in the user's.
export XDG_DATA_HOME=$work/data
mounts=()
loops=()
cleanup() {
  local point device
  for point in "${mounts[@]}"; do umount "$point" 2>/dev/null || umount -l "$point" 2>/dev/null; done
  for device in "${loops[@]}"; do losetup -d "$device" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}
skip() {
  echo "SKIP $*"
  skips=$((skips + 1))
}
sum_of() { xxhsum -H3 <"$1" | sed 's/.* = //'; }
command -v xxhsum >/dev/null && command -v jq >/dev/null || { echo "SKIP: xxhsum or jq is missing"; exit 77; }
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: mounting file systems needs root"
  exit 77
fi

# A card of three photos, 600 kB each, with known times; its digests, to prove it untouched.
card=$work/card
make_card() {
  rm -rf "$card"
  mkdir -p "$card/DCIM/100CANON"
  head -c 600000 /dev/urandom >"$card/DCIM/100CANON/IMG_0001.CR3"
  head -c 600000 /dev/urandom >"$card/DCIM/100CANON/IMG_0002.CR3"
  head -c 600000 /dev/urandom >"$card/DCIM/100CANON/IMG_0003.CR3"
  touch -d '2021-03-04 05:06:08' "$card/DCIM/100CANON/IMG_0001.CR3"
  touch -d '2019-11-30 23:59:58' "$card/DCIM/100CANON/IMG_0002.CR3"
  touch -d '2022-01-02 03:04:06' "$card/DCIM/100CANON/IMG_0003.CR3"
  card_sums >"$work/card.sums"
}
card_sums() { (cd "$card" && find . -type f -exec xxhsum -q -H3 {} + | sort); }
card_untouched() { card_sums | cmp -s - "$work/card.sums"; }
settings() {  # settings DESTINATION MODE
  printf '{"source": "%s", "destination": "%s", "mode": "%s", "folder_template": "imported",
           "filename_template": "{Name}"}' "$card" "$1" "$2" >"$work/settings.json"
}
mount_point() {  # mount_point NAME: a new folder to mount on, its path on stdout
  mkdir -p "$work/$1" && echo "$work/$1"
}

# ---- exFAT through FUSE ------------------------------------------------------------------
exfat() {
  local tool
  for tool in losetup mkfs.exfat mount.exfat-fuse; do
    command -v "$tool" >/dev/null || { skip "exfat-fuse: $tool is missing (exfatprogs, exfat-fuse)"; return; }
  done
  [ -c /dev/fuse ] || { skip "exfat-fuse: no /dev/fuse"; return; }
  truncate -s 64M "$work/exfat.img"
  local device point out status name
  device=$(losetup -f --show "$work/exfat.img" 2>/dev/null) || { skip "exfat-fuse: no loop device"; return; }
  loops+=("$device")
  mkfs.exfat "$device" >/dev/null 2>&1 || { fail "exfat-fuse: mkfs.exfat $device failed"; return; }
  point=$(mount_point exfat)
  mount.exfat-fuse "$device" "$point" >/dev/null 2>&1 || { skip "exfat-fuse: cannot mount (FUSE not allowed here?)"; return; }
  mounts+=("$point")
  ran=$((ran + 1))
  make_card
  mkdir "$point/library"
  settings "$point/library" copy
  out=$("$cli" import "$work/settings.json" 2>"$work/err"); status=$?
  [ "$status" = 0 ] || fail "exfat-fuse: status $status: $out $(cat "$work/err")"
  for name in IMG_0001.CR3 IMG_0002.CR3 IMG_0003.CR3; do
    local copy=$point/library/imported/$name original=$card/DCIM/100CANON/$name
    if ! cmp -s "$original" "$copy"; then
      fail "exfat-fuse: $name differs or is missing"
    elif [ "$(stat -c %Y "$copy")" != "$(stat -c %Y "$original")" ]; then
      fail "exfat-fuse: $name modified $(date -d "@$(stat -c %Y "$copy")" '+%F %T'), the photo $(date -d "@$(stat -c %Y "$original")" '+%F %T')"
    fi
  done
  [ -z "$(find "$point" -name '*.pictavor-part')" ] || fail "exfat-fuse: temporary file left"
}

# ---- a library too small for the card ----------------------------------------------------
too_small() {
  local point out status name
  point=$(mount_point small)
  mount -t tmpfs -o size=1m tmpfs "$point" 2>/dev/null || { skip "small library: cannot mount a tmpfs"; return; }
  mounts+=("$point")
  ran=$((ran + 1))
  make_card
  settings "$point" move
  out=$("$cli" import "$work/settings.json" 2>"$work/err"); status=$?
  [ "$status" = 1 ] || fail "small library: status $status: $out $(cat "$work/err")"
  jq -e '.errors | length > 0 and all(test("No space left on device"))' <<<"$out" >/dev/null \
    || fail "small library: errors do not say the disk is full: $(jq -c .errors <<<"$out" 2>/dev/null || echo "$out")"
  # Whatever did fit is whole and was the only thing taken from the card.
  for name in IMG_0001.CR3 IMG_0002.CR3 IMG_0003.CR3; do
    local original=$card/DCIM/100CANON/$name copy=$point/imported/$name
    if [ -e "$copy" ]; then
      grep -qxF "XXH3 (./DCIM/100CANON/$name) = $(sum_of "$copy")" "$work/card.sums" \
        || fail "small library: $name holds partial or other content"
    elif [ ! -e "$original" ]; then
      fail "small library: $name deleted from the card without a copy"
    fi
  done
  jq -e '[.rows[] | select(.status == "error" and .removed)] | length == 0' <<<"$out" >/dev/null \
    || fail "small library: a failed photo was removed"
  [ -z "$(find "$point" -name '*.pictavor-part')" ] || fail "small library: temporary file left"
}

# ---- a read-only library -----------------------------------------------------------------
read_only() {
  local point out status
  point=$(mount_point readonly)
  mount -t tmpfs -o size=8m,ro tmpfs "$point" 2>/dev/null || { skip "read-only library: cannot mount a tmpfs"; return; }
  mounts+=("$point")
  ran=$((ran + 1))
  make_card
  settings "$point" move
  out=$("$cli" import "$work/settings.json" 2>"$work/err"); status=$?
  [ "$status" = 2 ] || fail "read-only library: status $status: $out"
  [ -z "$out" ] || fail "read-only library: a summary although the import was refused: $out"
  grep -qF "$point" "$work/err" || fail "read-only library: the message does not name the folder: $(cat "$work/err")"
  card_untouched || fail "read-only library: the card changed"
}

exfat
too_small
read_only

[ "$ran" -eq 0 ] && { echo "SKIP: no mount could be made"; exit 77; }
[ "$failures" -eq 0 ] && echo "library mounts: all cases passed ($skips skipped)"
exit "$((failures > 0 ? 1 : 0))"
