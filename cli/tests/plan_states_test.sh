#!/usr/bin/env bash
# pictavor-cli plan then import on the same card and library: every group's state in the plan
# (new, in_library, renamed with its reason and stem) is what the import then does, and the
# room needed is what it copies.
set -u
cli=$1
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

card=$work/card
mkdir -p "$card/DCIM" "$work/lib/imported" "$work/backup/imported"
head -c 30000 /dev/urandom >"$card/DCIM/NEW.CR3"
head -c 3000 /dev/urandom >"$card/DCIM/NEW.JPG"
head -c 20000 /dev/urandom >"$card/DCIM/HAVE.CR3"
head -c 10000 /dev/urandom >"$card/DCIM/TAKEN.CR3"
cp "$card/DCIM/HAVE.CR3" "$work/lib/imported/HAVE.CR3"
cp "$card/DCIM/HAVE.CR3" "$work/backup/imported/HAVE.CR3"
head -c 10000 /dev/urandom >"$work/lib/imported/TAKEN.CR3"
printf '{"source": "%s", "destination": "%s", "backup_destination": "%s", "folder_template": "imported",
         "filename_template": "{Name}"}' "$card" "$work/lib" "$work/backup" >"$work/settings.json"

"$cli" plan "$work/settings.json" >"$work/plan.json" 2>"$work/err" || fail "plan status $?: $(cat "$work/err")"
# Nothing was written by the plan.
[ "$(find "$work/lib" "$work/backup" -type f | wc -l)" = 3 ] || fail "plan wrote files"
"$cli" import "$work/settings.json" >"$work/summary.json" 2>"$work/err" || fail "import status $?: $(cat "$work/err")"

python3 - "$work/plan.json" "$work/summary.json" "$card" <<'EOF_PY' || fail "plan and import disagree"
import json, sys
plan = json.load(open(sys.argv[1], encoding="utf-8"))
summary = json.load(open(sys.argv[2], encoding="utf-8"))
card = sys.argv[3]
states = {g["name"]: (g["state"], g.get("existing"), g.get("reason"), g.get("stem")) for g in plan["groups"]}
assert states == {"NEW": ("new", None, None, None),
                  "HAVE": ("in_library", "imported/HAVE.CR3", None, None),
                  "TAKEN": ("renamed", None, "different_content", "TAKEN_1")}, states
rows = {r["src"]: r for r in summary["rows"]}
copied = 0
for g in plan["groups"]:
    stem = g.get("stem", g["new_stem"])
    for m in g["members"]:
        row = rows[m["path"][len(card) + 1:]]
        assert row["dst"] == g["folder"] + "/" + stem + m["suffix"], (row, g)
        expected = {"new": "copied", "in_library": "identical", "renamed": "renamed"}[g["state"]]
        assert row["status"] == expected, (row, g["state"])
        if g["state"] == "in_library":
            assert row["dst"] == g["existing"], row
        if g["state"] == "renamed":
            assert row["reason"] == g["reason"], row
        if row["status"] != "identical":
            copied += m["size"]
        assert g["copy_bytes"] == (0 if g["state"] == "in_library" else sum(x["size"] for x in g["members"])), g
space = plan["space"]
assert space["destination"]["needed"] == copied == 43000, space
assert isinstance(space["destination"]["free"], int) and space["destination"]["free"] > 0, space
# The backup already holds HAVE.CR3: it needs the rest.
assert space["backup"]["needed"] == copied, space
assert isinstance(space["backup"]["free"], int), space
EOF_PY

[ "$failures" -eq 0 ] && echo "plan states: all cases passed"
exit "$failures"
