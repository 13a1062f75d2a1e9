#!/usr/bin/env bash
# pictavor-cli plan: builds a small card (a TIFF-based RAW with EXIF, its JPEG, sidecars, a
# video without metadata, hidden files, a link, an unsupported file) and checks the JSON plan,
# then the failures (status 2 and the message on stderr).
set -u
cli=$1
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ=UTC0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

card=$work/CARD
mkdir -p "$card/DCIM/100" "$card/.Trashes" "$card/MISC"
python3 - "$card" <<'EOF'
import struct, sys
card = sys.argv[1]

def tiff(entries0, exif):
    # Little-endian TIFF: IFD0 at 8, the EXIF IFD after it, then the texts.
    entries0 = entries0 + [(34665, None)]
    ifd0_at = 8
    exif_at = ifd0_at + 2 + 12 * len(entries0) + 4
    data_at = exif_at + 2 + 12 * len(exif) + 4
    data = b""
    def ifd(entries):
        nonlocal data
        out = struct.pack("<H", len(entries))
        for tag, text in entries:
            if text is None:
                out += struct.pack("<HHII", tag, 4, 1, exif_at)
                continue
            value = text.encode() + b"\0"
            out += struct.pack("<HHII", tag, 2, len(value), data_at + len(data))
            data += value
        return out + b"\0\0\0\0"
    body = ifd(entries0) + ifd(exif)
    return b"II*\0" + struct.pack("<I", ifd0_at) + body + data

with open(f"{card}/DCIM/100/DSC_0042.NEF", "wb") as f:
    f.write(tiff([(271, "NIKON CORPORATION\0\0  "), (272, "NIKON Z 6_2")],
                 [(36867, "2024:07:14 18:32:05"), (42036, "NIKKOR Z 24-70mm f/4 S")]))
EOF
printf 'not a jpeg' > "$card/DCIM/100/dsc_0042.jpg"
printf 'x' > "$card/DCIM/100/DSC_0042.NEF.xmp"
printf 'xmp' > "$card/DCIM/100/DSC_0042.xmp"
printf 'video' > "$card/DCIM/100/MVI_0007.MOV"
printf 's' > "$card/MISC/IMG_0009.dop"
printf 'n' > "$card/DCIM/100/bad$(printf '\377').jpg"
printf 'r' > "$card/README"
printf 'h' > "$card/.Trashes/IMG_0001.JPG"
printf 'h' > "$card/DCIM/100/.IMG_0002.JPG"
ln -s "$card/DCIM/100/MVI_0007.MOV" "$card/MISC/link.MOV"
touch -d '2024-07-14 12:00:00' "$card/DCIM/100/MVI_0007.MOV" "$card/DCIM/100/dsc_0042.jpg"
touch -d '2024-07-13 08:00:00' "$card/MISC/IMG_0009.dop"
touch -d '2024-07-15 09:30:00' "$card/DCIM/100/bad$(printf '\377').jpg"

config() {  # config EXTRA_JSON_MEMBERS
  printf '{"source":"%s","destination":"%s","language":"en","date_fallback":"modified"%s}' \
    "$card" "$work/Library" "$1"
}

config ',"filename_template":"{Name}_{Lens}_{seq}"' > "$work/config.json"
"$cli" plan "$work/config.json" > "$work/plan.json" 2> "$work/err"
status=$?
[ "$status" -eq 0 ] || fail "plan status $status: $(cat "$work/err")"
[ -s "$work/err" ] && fail "plan wrote to stderr: $(cat "$work/err")"
python3 - "$work/plan.json" "$card" <<'EOF' || fail "plan JSON"
import json, sys
plan_path, card = sys.argv[1], sys.argv[2]
text = open(plan_path, encoding="utf-8").read()
assert text.endswith("}\n") and text.count("\n") == 1, "one JSON object on one line"
plan = json.loads(text, object_pairs_hook=lambda pairs: pairs)  # keeps key order
def obj(pairs):
    return {k: obj(v) if isinstance(v, list) and v and isinstance(v[0], tuple) else
            [obj(x) if isinstance(x, list) else x for x in v] if isinstance(v, list) else v
            for k, v in pairs}
assert [k for k, _ in plan] == ["groups", "ignored", "excluded", "unreadable", "total_files", "total_bytes",
                                "space"], plan
p = obj(plan)
group_keys = ["name", "kind", "leader", "taken_at", "make", "model", "lens", "folder", "new_stem", "members",
              "state", "copy_bytes"]
for g in dict(plan)["groups"]:
    assert [k for k, _ in g] == group_keys, g
d = card + "/DCIM/100/"
def member(name, size):
    return {"path": d + name, "suffix": name[name.index("."):], "size": size}
expected = [
    {"name": "IMG_0009", "kind": "SidecarOnly", "leader": card + "/MISC/IMG_0009.dop",
     "taken_at": "2024-07-13T08:00:00", "make": None, "model": None, "lens": None,
     "folder": "2024/07/13", "new_stem": "IMG_0009_Unknown_001",
     "members": [{"path": card + "/MISC/IMG_0009.dop", "suffix": ".dop", "size": 1}]},
    {"name": "MVI_0007", "kind": "Video", "leader": d + "MVI_0007.MOV",
     "taken_at": "2024-07-14T12:00:00", "make": None, "model": None, "lens": None,
     "folder": "2024/07/14/Videos", "new_stem": "MVI_0007_Unknown_001",
     "members": [member("MVI_0007.MOV", 5)]},
    {"name": "dsc_0042", "kind": "Photo", "leader": d + "DSC_0042.NEF",
     "taken_at": "2024-07-14T18:32:05", "make": "NIKON CORPORATION", "model": "NIKON Z 6_2",
     "lens": "NIKKOR Z 24-70mm f/4 S", "folder": "2024/07/14",
     "new_stem": "dsc_0042_NIKKOR Z 24-70mm f_4 S_001",
     "members": [member("DSC_0042.NEF", p["groups"][2]["members"][0]["size"]), member("dsc_0042.jpg", 10),
                 member("DSC_0042.NEF.xmp", 1), member("DSC_0042.xmp", 3)]},
    {"name": "bad\ufffd", "kind": "Photo", "leader": d + "bad\ufffd.jpg",
     "taken_at": "2024-07-15T09:30:00", "make": None, "model": None, "lens": None,
     "folder": "2024/07/15", "new_stem": "bad\ufffd_Unknown_001",
     "members": [member("bad\ufffd.jpg", 1)]},
]
# The library does not exist yet: every group is new, all of it to be copied, the room unknown.
for g in expected:
    g["state"] = "new"
    g["copy_bytes"] = sum(m["size"] for m in g["members"])
assert p["groups"] == expected, json.dumps(p["groups"], indent=1)
assert p["space"] == {"destination": {"needed": p["total_bytes"], "free": None}, "backup": None}, p["space"]
assert p["ignored"] == [card + "/README"], p["ignored"]
assert p["excluded"] == [], p["excluded"]
assert p["unreadable"] == [], p["unreadable"]
assert p["total_files"] == 7, p["total_files"]
assert p["total_bytes"] == sum(m["size"] for g in expected for m in g["members"]), p["total_bytes"]
EOF

# Standard input, pair mode and video exclusion: the RAW and its own sidecar stay on the card.
config ',"pair_mode":"jpeg_only","video_mode":"exclude"' | "$cli" plan - > "$work/plan2.json" 2> "$work/err"
status=$?
[ "$status" -eq 0 ] || fail "stdin plan status $status: $(cat "$work/err")"
python3 - "$work/plan2.json" "$card" <<'EOF' || fail "pair mode JSON"
import json, sys
p = json.load(open(sys.argv[1], encoding="utf-8"))
d = sys.argv[2] + "/DCIM/100/"
assert p["excluded"] == [d + "MVI_0007.MOV", d + "DSC_0042.NEF", d + "DSC_0042.NEF.xmp"], p["excluded"]
g = [g for g in p["groups"] if g["name"] == "dsc_0042"][0]
assert g["leader"] == d + "dsc_0042.jpg" and g["make"] == "NIKON CORPORATION", g
assert [m["path"] for m in g["members"]] == [d + "dsc_0042.jpg", d + "DSC_0042.xmp"], g
assert g["new_stem"] == "20240714_183205_001", g
EOF

expect_failure() {  # expect_failure NAME STDERR_PATTERN ARGS... (config text on stdin)
  local name=$1 pattern=$2
  shift 2
  local out err status
  out=$("$cli" "$@" 2> "$work/err"); status=$?
  err=$(cat "$work/err")
  if [ "$status" -ne 2 ] || [ -n "$out" ] || ! grep -qE -- "$pattern" <<< "$err"; then
    fail "$name: status=$status out=[$out] err=[$err]"
  fi
}

echo '{"destination":"/tmp/somewhere"}' | expect_failure no-source '^no source$' plan -
printf '{"source":"%s","destination":"%s/Lib"}' "$card" "$card" | expect_failure inside '^destination is inside source$' plan -
config ',"folder_template":"{YYYY"' | expect_failure template "^folder: missing '}'$" plan -
expect_failure missing-config "cannot read .*/nope\.json: No such file or directory \(os error 2\)" plan "$work/nope.json" < /dev/null
expect_failure folder-config "Is a directory" plan "$work" < /dev/null
echo '{"source": 3}' | expect_failure wrong-type 'invalid config: .*source' plan -
echo '{"source": ' | expect_failure broken-json 'invalid config' plan -
expect_failure usage '^usage: pictavor-cli plan CONFIG' plan < /dev/null

"$cli" --help | grep -q '^  plan CONFIG' || fail "help lists plan"

[ "$failures" -eq 0 ] && echo "plan: all cases passed"
exit "$failures"
