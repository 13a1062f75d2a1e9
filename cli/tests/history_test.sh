#!/usr/bin/env bash
# pictavor-cli and the import history: a card imported again is known without copying, a
# photo deleted from the library stays deleted unless the settings ask, a damaged history is
# moved aside without stopping the import, and the history lives where it is told.
set -u
cli=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"

card=$work/card lib=$work/lib history=$work/history.sqlite3
mkdir -p "$card/DCIM/100CANON" "$lib"
head -c 400000 /dev/urandom >"$card/DCIM/100CANON/IMG_0001.CR3"
head -c 90000 /dev/urandom >"$card/DCIM/100CANON/IMG_0001.JPG"
head -c 80000 /dev/urandom >"$card/DCIM/100CANON/IMG_0002.JPG"
settings() {  # settings [EXTRA_JSON]
  printf '{"source": "%s", "destination": "%s", "folder_template": "imported", "filename_template": "{Name}"%s}' \
    "$card" "$lib" "${1:-}"
}
settings >"$work/settings.json"
settings ', "skip_imported": false' >"$work/again.json"

out=$("$cli" import "$work/settings.json" --history "$history"); status=$?
[ "$status" = 0 ] || fail "first: status $status"
check first '.copied == 3 and .warnings == []' "$out"
[ -s "$history" ] || fail "first: no history at $history"

# Put back in: known from the history, nothing copied.
plan=$("$cli" plan "$work/settings.json" --history "$history")
check plan-again '[.groups[].state] == ["in_library","in_library"] and .space.destination.needed == 0' "$plan"
check plan-again '[.groups[].existing] | sort == ["imported/IMG_0001.CR3","imported/IMG_0002.JPG"]' "$plan"
out=$("$cli" import "$work/settings.json" --history "$history"); status=$?
[ "$status" = 0 ] || fail "again: status $status"
check again '.skipped_identical == 3 and .copied == 0' "$out"

# The user deletes a reject from the library: it is not brought back.
rm "$lib/imported/IMG_0002.JPG"
plan=$("$cli" plan "$work/settings.json" --history "$history")
check plan-deleted '[.groups[] | {(.name): .state}] | add == {"IMG_0001":"in_library","IMG_0002":"imported_before"}' "$plan"
out=$("$cli" import "$work/settings.json" --history "$history"); status=$?
[ "$status" = 0 ] || fail "deleted: status $status"
check deleted '.skipped_imported == 1 and .copied == 0 and .skipped_identical == 2' "$out"
check deleted '[.rows[] | select(.status == "skipped_imported") | .src] == ["DCIM/100CANON/IMG_0002.JPG"]' "$out"
[ -e "$lib/imported/IMG_0002.JPG" ] && fail "deleted: the photo came back"
[ -f "$card/DCIM/100CANON/IMG_0002.JPG" ] || fail "deleted: the original left the card"

# Asked for: imported again; without a history it is simply new.
out=$("$cli" import "$work/again.json" --history "$history")
check asked '.copied == 1 and .skipped_imported == 0' "$out"
cmp -s "$card/DCIM/100CANON/IMG_0002.JPG" "$lib/imported/IMG_0002.JPG" || fail "asked: the copy differs"
rm "$lib/imported/IMG_0002.JPG"
out=$("$cli" import "$work/settings.json" --no-history)
check no-history '.copied == 1 and .skipped_imported == 0 and .warnings == []' "$out"

# Garbage in the history: the import goes on, says so, and the new history works next time.
head -c 20000 /dev/urandom >"$history"
cp "$history" "$work/garbage"
plan=$("$cli" plan "$work/settings.json" --history "$history"); status=$?
[ "$status" = 0 ] || fail "garbage plan: status $status"
check garbage-plan '[.groups[].state] == ["in_library","in_library"]' "$plan"
cmp -s "$history" "$work/garbage" || fail "garbage plan: the plan touched the damaged history"
out=$("$cli" import "$work/settings.json" --history "$history"); status=$?
[ "$status" = 0 ] || fail "garbage: status $status"
check garbage '.skipped_identical == 3 and (.warnings | length) == 1 and (.warnings[0] | test("moved aside to history.sqlite3.broken-"))' "$out"
[ "$(find "$work" -maxdepth 1 -name 'history.sqlite3.broken-*' ! -name '*-wal' ! -name '*-shm' | wc -l)" = 1 ] \
  || fail "garbage: the damaged history was not kept aside"
rm "$lib/imported/IMG_0001.JPG"
out=$("$cli" import "$work/settings.json" --history "$history")
check after-garbage '.warnings == [] and .skipped_imported == 2 and .skipped_identical == 1' "$out"

# By default the history is in the data folder.
data=$work/xdg
out=$(XDG_DATA_HOME=$data "$cli" import "$work/settings.json")
check default '.warnings == []' "$out"
[ -s "$data/com.pictavor.app/history.sqlite3" ] || fail "default: no history under \$XDG_DATA_HOME/com.pictavor.app"

for args in "--history" "--no-history --no-history" "--history $history --no-history"; do
  # shellcheck disable=SC2086
  "$cli" import "$work/settings.json" $args >/dev/null 2>&1; status=$?
  [ "$status" = 2 ] || fail "usage '$args': status $status"
done

[ "$failures" = 0 ] && echo "history: all passed"
exit $((failures > 0))
