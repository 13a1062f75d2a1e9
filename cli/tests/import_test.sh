#!/usr/bin/env bash
# pictavor-cli import: real imports of a small card into temporary libraries, the summary on
# stdout as one line of JSON, the exit status, and Ctrl-C.
set -u
cli=$1
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"

# A card: a RAW + JPEG + sidecar group, a lone JPEG and a file of an unsupported type.
card=$work/card
mkdir -p "$card/DCIM/100CANON"
head -c 3000000 /dev/urandom >"$card/DCIM/100CANON/IMG_0001.CR3"
head -c 200000 /dev/urandom >"$card/DCIM/100CANON/IMG_0001.JPG"
printf 'settings' >"$card/DCIM/100CANON/IMG_0001.CR3.dop"
head -c 150000 /dev/urandom >"$card/DCIM/100CANON/IMG_0002.JPG"
printf 'not a photo' >"$card/DCIM/readme.txt"
(cd "$card" && find . -type f -exec xxhsum -H3 {} + | sort -k2) >"$work/card.sums"

settings() {  # settings DESTINATION MODE [EXTRA_JSON]
  printf '{"source": "%s", "destination": "%s", "mode": "%s", "folder_template": "imported",
           "filename_template": "{Name}"%s}' "$card" "$1" "$2" "${3:-}"
}

# Copy mode: every file arrives intact, the originals stay, stdout is one JSON line.
mkdir -p "$work/lib"
settings "$work/lib" copy >"$work/copy.json"
out=$("$cli" import "$work/copy.json" 2>"$work/err"); status=$?
[ "$status" = 0 ] || fail "copy: status $status"
[ -s "$work/err" ] && fail "copy: stderr not empty when it is not a terminal: $(cat "$work/err")"
[ "$(printf '%s\n' "$out" | wc -l)" = 1 ] || fail "copy: summary is not one line"
check copy '.copied == 4 and .ignored == 1 and .removed == 0 and .errors == [] and .cancelled == false' "$out"
check copy ".folder == \"$work/lib/imported\"" "$out"
check copy '[.rows[].status] == ["copied","copied","copied","copied","ignored"]' "$out"
for name in IMG_0001.CR3 IMG_0001.JPG IMG_0001.CR3.dop IMG_0002.JPG; do
  cmp -s "$card/DCIM/100CANON/$name" "$work/lib/imported/$name" || fail "copy: $name differs or is missing"
done
[ -z "$(find "$work/lib" -name '*.pictavor-part')" ] || fail "copy: temporary file left"

# The same import again: everything is already there.
out=$("$cli" import - <"$work/copy.json"); status=$?
[ "$status" = 0 ] || fail "again: status $status"
check again '.skipped_identical == 4 and .copied == 0' "$out"

# Move mode with a backup: copies in both roots, then the originals go.
cp -a "$card" "$work/card.keep"
mkdir -p "$work/moved" "$work/backup"
settings "$work/moved" move ", \"backup_destination\": \"$work/backup\"" >"$work/move.json"
out=$("$cli" import "$work/move.json"); status=$?
[ "$status" = 0 ] || fail "move: status $status"
check move '.copied == 4 and .removed == 4' "$out"
[ -z "$(find "$card" -type f ! -name readme.txt)" ] || fail "move: originals left on the card"
[ -f "$card/DCIM/readme.txt" ] || fail "move: the unsupported file was deleted"
for root in moved backup; do
  for name in IMG_0001.CR3 IMG_0001.JPG IMG_0002.JPG; do
    cmp -s "$work/card.keep/DCIM/100CANON/$name" "$work/$root/imported/$name" || fail "move: $root/$name differs"
  done
done
rm -rf "$card" && mv "$work/card.keep" "$card"

# A destination folder that cannot be created: every file is an error, nothing is deleted,
# status 1, one error line per file.
mkdir -p "$work/blocked" && printf 'file' >"$work/blocked/imported"
settings "$work/blocked" move >"$work/blocked.json"
out=$("$cli" import "$work/blocked.json"); status=$?
[ "$status" = 1 ] || fail "blocked: status $status"
check blocked '(.errors | length) == 4 and .removed == 0' "$out"
check blocked '.errors[0] | test(" \u2014 Not a directory \\(os error 20\\)$")' "$out"
(cd "$card" && find . -type f -exec xxhsum -H3 {} + | sort -k2) | cmp -s - "$work/card.sums" || fail "blocked: card changed"

# Settings that cannot be used: status 2 and a message on stderr, nothing on stdout.
expect_refusal() {  # expect_refusal NAME STDERR_PATTERN ARGS...
  local name=$1 pattern=$2
  shift 2
  local out err status
  out=$("$cli" "$@" 2>"$work/err" <"${stdin:-/dev/null}"); status=$?
  err=$(cat "$work/err")
  [ "$status" = 2 ] || fail "$name: status $status"
  [ -z "$out" ] || fail "$name: stdout [$out]"
  grep -q -- "$pattern" <<<"$err" || fail "$name: stderr [$err]"
}
expect_refusal missing-file "No such file or directory (os error 2)" import "$work/none.json"
stdin=$work/bad.json
printf '{"mode": "Move"}' >"$stdin"
expect_refusal invalid-settings "mode" import -
printf '{"destination": "%s"}' "$work/lib" >"$stdin"
expect_refusal no-source "^no source$" import -
printf '{"source": "%s", "destination": "%s/inside"}' "$card" "$card" >"$stdin"
expect_refusal inside-source "^destination is inside source$" import -
unset stdin
expect_refusal usage "usage: pictavor-cli import CONFIG" import

# Ctrl-C: the run stops after the current group, the summary says cancelled, status 1.
big=$work/big
mkdir -p "$big" "$work/biglib"
for i in $(seq -w 1 150); do head -c 400000 /dev/urandom >"$big/IMG_$i.CR3"; done
printf '{"source": "%s", "destination": "%s", "folder_template": "x", "filename_template": "{Name}"}' \
  "$big" "$work/biglib" >"$work/big.json"
"$cli" import "$work/big.json" >"$work/big.out" &
pid=$!
for _ in $(seq 1 500); do
  [ -n "$(find "$work/biglib" -name '*.CR3' 2>/dev/null | head -1)" ] && break
  sleep 0.01
done
if kill -INT "$pid" 2>/dev/null; then
  wait "$pid"; status=$?
  out=$(cat "$work/big.out")
  [ "$status" = 1 ] || fail "cancel: status $status"
  check cancel '.cancelled == true and .copied >= 1 and .copied < 150 and .errors == []' "$out"
  [ "$(find "$big" -type f | wc -l)" = 150 ] || fail "cancel: originals changed"
  [ -z "$(find "$work/biglib" -name '*.pictavor-part')" ] || fail "cancel: temporary file left"
else
  wait "$pid"
  echo "SKIP cancel: the import ended before the signal could be sent"
fi

"$cli" --help | grep -q '^  import ' || fail "help lists import"

[ "$failures" -eq 0 ] && echo "import: all cases passed"
exit "$failures"
