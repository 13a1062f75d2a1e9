#!/usr/bin/env bash
# pictavor-cli import --only: the groups chosen by leader path (as plan prints them) are
# imported; the others are not copied, not deleted in move mode and not reported; a line
# naming no group refuses the import before anything is copied.
set -u
cli=$1
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"

# A card: two RAW + JPEG pairs (one with a sidecar), a lone JPEG, and a name that is not UTF-8.
card=$work/card
d=$card/DCIM/100CANON
mkdir -p "$d"
head -c 300000 /dev/urandom >"$d/IMG_0001.CR3"
head -c 20000 /dev/urandom >"$d/IMG_0001.JPG"
printf 'settings' >"$d/IMG_0001.CR3.dop"
head -c 300000 /dev/urandom >"$d/IMG_0002.CR3"
head -c 20000 /dev/urandom >"$d/IMG_0002.JPG"
head -c 15000 /dev/urandom >"$d/IMG_0003.JPG"
head -c 15000 /dev/urandom >"$d/odd$(printf '\377').JPG"
mkdir -p "$work/lib"
printf '{"source": "%s", "destination": "%s", "mode": "move", "folder_template": "imported",
         "filename_template": "{Name}"}' "$card" "$work/lib" >"$work/move.json"

"$cli" plan "$work/move.json" >"$work/plan.json" || fail "plan status $?"
leader() { jq -r --arg name "$1" '.groups[] | select(.name == $name) | .leader' "$work/plan.json"; }

# Unknown lines refuse the import with status 2 before anything is copied or deleted.
refuse() {  # refuse NAME EXPECTED_STDERR_LINE (the --only text on stdin)
  local out status err
  out=$("$cli" import "$work/move.json" --only - 2>"$work/err"); status=$?
  err=$(cat "$work/err")
  [ "$status" = 2 ] || fail "$1: status $status"
  [ -z "$out" ] || fail "$1: printed a summary: $out"
  [ "$err" = "$2" ] || fail "$1: stderr [$err]"
  [ -z "$(find "$work/lib" -type f)" ] || fail "$1: something was copied"
  [ "$(find "$card" -type f | wc -l)" = 7 ] || fail "$1: the card lost files"
}
{ leader IMG_0001; echo "$d/IMG_0009.JPG"; } | refuse unknown "unknown group: $d/IMG_0009.JPG"
echo "$d/IMG_0001.JPG" | refuse not-a-leader "unknown group: $d/IMG_0001.JPG"
printf '%s\n' "$d/odd$(printf '\377').JPG" | refuse raw-bytes "unknown group: $d/odd$(printf '\377').JPG"

# Move mode, the first pair and the odd name chosen (the latter as plan prints it, U+FFFD):
# those go, the rest stays on the card untouched and out of the summary.
cp -a "$card" "$work/card.keep"
{ leader IMG_0001; leader "odd"$'\xef\xbf\xbd'; } >"$work/only.txt"
[ "$(wc -l <"$work/only.txt")" = 2 ] || fail "plan: leaders not found: $(cat "$work/only.txt")"
out=$("$cli" import "$work/move.json" --only "$work/only.txt" 2>"$work/err"); status=$?
[ "$status" = 0 ] || fail "move: status $status: $(cat "$work/err")"
check move '.copied == 4 and .removed == 4 and .errors == []' "$out"
check move '[.rows[].src] | sort == ["DCIM/100CANON/IMG_0001.CR3","DCIM/100CANON/IMG_0001.CR3.dop","DCIM/100CANON/IMG_0001.JPG","DCIM/100CANON/odd\ufffd.JPG"]' "$out"
for name in IMG_0002.CR3 IMG_0002.JPG IMG_0003.JPG; do
  cmp -s "$work/card.keep/DCIM/100CANON/$name" "$d/$name" || fail "move: unselected $name was deleted or changed"
  [ -e "$work/lib/imported/$name" ] && fail "move: unselected $name was copied"
done
for name in IMG_0001.CR3 IMG_0001.JPG IMG_0001.CR3.dop; do
  [ -e "$d/$name" ] && fail "move: chosen $name still on the card"
  [ -f "$work/lib/imported/$name" ] || fail "move: chosen $name not in the library"
done

# An empty list imports nothing; the same file given as both settings and list is refused.
: >"$work/empty.txt"
out=$("$cli" import "$work/move.json" --only "$work/empty.txt"); status=$?
[ "$status" = 0 ] || fail "empty: status $status"
check empty '.copied == 0 and .removed == 0 and ([.rows[] | select(.status != "ignored")] == [])' "$out"
[ -e "$d/IMG_0003.JPG" ] || fail "empty: IMG_0003.JPG deleted"
"$cli" import - --only - </dev/null >/dev/null 2>"$work/err"; status=$?
[ "$status" = 2 ] && grep -q '^usage: pictavor-cli import CONFIG \[--only FILE\]' "$work/err" || fail "both stdin: status $status"
"$cli" import "$work/move.json" --only "$work/missing.txt" >/dev/null 2>"$work/err"; status=$?
[ "$status" = 2 ] && grep -q "cannot read $work/missing.txt" "$work/err" || fail "missing list: status $status $(cat "$work/err")"
"$cli" --help | grep -q 'import CONFIG \[--only FILE\]' || fail "help lists --only"

[ "$failures" -eq 0 ] && echo "import --only: all cases passed"
exit "$failures"
