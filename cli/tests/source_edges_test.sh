#!/usr/bin/env bash
# pictavor-cli on awkward sources: names that differ only in bytes that are not UTF-8, a
# source that is not there, a settings path holding a NUL, a folder that cannot be read
# (run as the unprivileged user "nobody" when the test runs as root, since permissions do
# not bind root), and a file name carrying terminal escape sequences shown on a terminal.
set -u
cli=$1
failures=0
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
chmod 755 "$work"

# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"

settings() {  # settings SOURCE DESTINATION MODE [EXTRA_JSON]
  printf '{"source": "%s", "destination": "%s", "mode": "%s", "folder_template": "in",
           "filename_template": "{Name}"%s}' "$1" "$2" "$3" "${4:-}"
}

# 1. Two names that differ only in a byte that is not UTF-8 are two photos, both imported.
card=$work/bytes
mkdir -p "$card" "$work/lib1"
printf 'first photo' >"$card/IMG$(printf '\377').JPG"
printf 'second photo' >"$card/IMG$(printf '\376').JPG"
settings "$card" "$work/lib1" copy >"$work/bytes.json"
out=$("$cli" import "$work/bytes.json" 2>"$work/err"); status=$?
[ "$status" = 0 ] || fail "bytes: status $status: $(cat "$work/err")"
check bytes '(.copied + .renamed) == 2 and .errors == []' "$out"
for content in 'first photo' 'second photo'; do
  grep -rlqxF "$content" "$work/lib1" 2>/dev/null || fail "bytes: '$content' is not in the library"
done
[ "$(find "$work/lib1" -type f | wc -l)" = 2 ] || fail "bytes: library holds $(find "$work/lib1" -type f | wc -l) files"

# 2. A source that is not there is refused (status 2), by plan and by import.
mkdir -p "$work/lib2"
for command in plan import; do
  settings "$work/unplugged" "$work/lib2" copy >"$work/missing.json"
  out=$("$cli" "$command" "$work/missing.json" 2>"$work/err"); status=$?
  [ "$status" = 2 ] || fail "missing source, $command: status $status"
  [ -z "$out" ] || fail "missing source, $command: stdout [$out]"
  grep -qx "the source folder does not exist" "$work/err" || fail "missing source, $command: stderr [$(cat "$work/err")]"
done

# 3. A NUL inside a path is refused when the settings are read.
mkdir -p "$work/card3" "$work/lib3"
printf '{"source": "%s\\u0000/elsewhere", "destination": "%s"}' "$work/card3" "$work/lib3" >"$work/nul.json"
out=$("$cli" import "$work/nul.json" 2>"$work/err"); status=$?
[ "$status" = 2 ] || fail "NUL: status $status"
grep -q "invalid config: source: a path cannot contain a NUL character" "$work/err" || fail "NUL: stderr [$(cat "$work/err")]"

# 4. A folder that cannot be read is an error row naming it (status 1); the rest imports,
# and in move mode what could not be read stays on the card.
if [ "$(id -u)" = 0 ]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  owner=nobody:nogroup
else
  as_user=()
  owner=$(id -u):$(id -g)
fi
card=$work/card4
mkdir -p "$card/DCIM/100" "$card/DCIM/locked" "$work/lib4"
printf 'readable' >"$card/DCIM/100/A.JPG"
printf 'hidden away' >"$card/DCIM/locked/B.JPG"
chown -R "$owner" "$card" "$work/lib4"
chmod 000 "$card/DCIM/locked"
settings "$card" "$work/lib4" move >"$work/locked.json"
chmod 644 "$work/locked.json"

out=$("${as_user[@]}" "$cli" plan "$work/locked.json" 2>"$work/err"); status=$?
[ "$status" = 1 ] || fail "unreadable, plan: status $status: $(cat "$work/err")"
check "unreadable, plan" ".unreadable == [{\"path\": \"$card/DCIM/locked\", \"error\": \"Permission denied (os error 13)\"}]" "$out"
check "unreadable, plan" '(.groups | length) == 1' "$out"

out=$("${as_user[@]}" "$cli" import "$work/locked.json" 2>"$work/err"); status=$?
[ "$status" = 1 ] || fail "unreadable, import: status $status: $(cat "$work/err")"
check "unreadable, import" ".errors == [\"$card/DCIM/locked \u2014 Permission denied (os error 13)\"]" "$out"
check "unreadable, import" '.copied == 1 and .removed == 1' "$out"
check "unreadable, import" '[.rows[] | select(.status == "error") | .src] == ["DCIM/locked"]' "$out"
[ "$(cat "$work/lib4/in/A.JPG" 2>/dev/null)" = readable ] || fail "unreadable: A.JPG was not imported"
[ -e "$card/DCIM/100/A.JPG" ] && fail "unreadable: A.JPG was not moved"
chmod 755 "$card/DCIM/locked"
[ "$(cat "$card/DCIM/locked/B.JPG")" = "hidden away" ] || fail "unreadable: the locked folder's photo changed"

# 5. A name carrying escape sequences reaches the terminal escaped, never raw.
card=$work/card5
mkdir -p "$card" "$work/lib5"
name=$(printf 'x\033]0;owned\007\033[2Jy.jpg')
printf 'photo' >"$card/$name"
settings "$card" "$work/lib5" copy >"$work/tty.json"
if script -qec true /dev/null >/dev/null 2>&1; then
  script -qec "stty cols 200; '$cli' import '$work/tty.json'" /dev/null >"$work/tty.out" 2>&1
  grep -qF 'x\x1b]0;owned\x07\x1b[2Jy.jpg' "$work/tty.out" || fail "terminal: the escaped name was not shown: $(cat -v "$work/tty.out")"
  grep -qF "$(printf '\033]0;')" "$work/tty.out" && fail "terminal: a raw title sequence reached the terminal"
  grep -qF "$(printf '\033[2J')" "$work/tty.out" && fail "terminal: a raw clear-screen reached the terminal"
  [ "$(cat "$work"/lib5/in/* 2>/dev/null)" = photo ] || fail "terminal: the photo was not imported"
else
  echo "script(1) cannot open a terminal here: terminal case not run"
fi

[ "$failures" -eq 0 ] && echo "source edges: all cases passed"
exit "$failures"
