#!/usr/bin/env bash
# Two stations import into one library at the same moment, from two cards whose photos have
# the same names and the same capture times but other content, so that both ask for the
# same library names. Six rounds in copy mode and six in move mode; the first three of each
# into a fresh library, the next three into the library the earlier rounds filled, from new
# cards. After each round every library file is checked against the source its station's
# summary says it came from, and every original against its copy.
#
# usage: concurrent_import_test.sh PICTAVOR_CLI
set -u
cli=$1
failures=0
for tool in ffmpeg exiftool xxhsum jq; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The import history of this test's imports stays in its own folder, never in the user's.
export XDG_DATA_HOME=$work/data
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}
sum_of() { xxhsum -H3 <"$1" | sed 's/.* = //'; }

# A real JPEG carrying the capture time; each photo is that JPEG followed by its own bytes,
# so every photo has the same metadata and other content.
ffmpeg -loglevel error -f lavfi -i color=c=gray:s=16x16 -frames:v 1 "$work/base.jpg" \
  && exiftool -q -overwrite_original -DateTimeOriginal='2024:07:14 18:32:05' \
       -Make=Canon -Model='EOS R5' "$work/base.jpg" \
  || { echo "SKIP: could not make the sample JPEG"; exit 77; }

photos=6
make_card() {  # make_card FOLDER
  rm -rf "$1"
  mkdir -p "$1/DCIM/100CANON"
  local i
  for i in $(seq -f '%04g' 1 "$photos"); do
    { cat "$work/base.jpg"; head -c $((700000 + RANDOM * 20)) /dev/urandom; } >"$1/DCIM/100CANON/IMG_$i.JPG"
  done
  touch -d '2024-07-14 18:32:05' "$1"/DCIM/100CANON/*
}

declare -A source_sum
check_round() {  # check_round LABEL MODE
  local label=$1 mode=$2 station out status file dst src removed claimed
  declare -A claims=()
  for station in a b; do
    out=$(cat "$work/$station.out")
    status=$(cat "$work/$station.status")
    [ "$status" = 0 ] || fail "$label: station $station: status $status: $(jq -c '.errors' <<<"$out" 2>/dev/null || echo "$out")"
    jq -e '.rows | length == '"$photos" <<<"$out" >/dev/null \
      || { fail "$label: station $station: summary without one row per photo: $out"; continue; }
    while IFS=$'\t' read -r src dst removed status; do
      # The report gives paths below the source and the library roots.
      [ "${src#/}" = "$src" ] && src=$work/card_$station/$src
      [ "$dst" != null ] && [ "${dst#/}" = "$dst" ] && dst=$work/lib/$dst
      if [ "$dst" != null ] && [ "$status" != error ]; then
        claims[$dst]+="$src"$'\n'
        if [ ! -f "$dst" ]; then
          fail "$label: $station: $status ${dst#"$work"/} is missing"
        elif [ "$(sum_of "$dst")" != "${source_sum[$src]}" ]; then
          fail "$label: $station: ${dst#"$work"/} ($status) does not hold ${src#"$work"/}"
        fi
      fi
      if [ -e "$src" ]; then
        [ "$removed" = false ] || fail "$label: $station: ${src#"$work"/} reported removed but still there"
        [ "$(sum_of "$src")" = "${source_sum[$src]}" ] || fail "$label: $station: original ${src#"$work"/} changed"
      elif [ "$mode" = copy ] || [ "$removed" != true ]; then
        fail "$label: $station: original ${src#"$work"/} is gone ($status, removed $removed)"
      fi
    done < <(jq -r '.rows[] | [.src, (.dst // "null"), (.removed | tostring), .status] | @tsv' <<<"$out")
  done
  # Every name in the library holds what a summary put there.
  while IFS= read -r -d '' file; do
    case $(basename "$file") in
      *.pictavor-part) fail "$label: temporary file left: ${file#"$work"/}"; continue ;;
    esac
    claimed=${claims[$file]:-}
    if [ -z "$claimed" ]; then
      if [ -z "${earlier[$file]:-}" ]; then
        fail "$label: ${file#"$work"/} is in no summary"
      elif [ "$(sum_of "$file")" != "${earlier[$file]}" ]; then
        fail "$label: ${file#"$work"/} from an earlier round changed"
      fi
    fi
    earlier[$file]=$(sum_of "$file")
  done < <(find "$work/lib" -type f -print0)
}

declare -A earlier
for mode in copy move; do
  for round in 1 2 3 4 5 6; do
    label="$mode round $round"
    if [ "$round" -le 3 ]; then
      rm -rf "$work/lib"
      mkdir -p "$work/lib"
      earlier=()
    fi
    source_sum=()
    for station in a b; do
      make_card "$work/card_$station"
      for file in "$work/card_$station"/DCIM/100CANON/*; do source_sum[$file]=$(sum_of "$file"); done
      printf '{"source": "%s", "destination": "%s", "mode": "%s"}' \
        "$work/card_$station" "$work/lib" "$mode" >"$work/$station.json"
    done
    for station in a b; do
      ( "$cli" import "$work/$station.json" >"$work/$station.out" 2>"$work/$station.err"
        echo $? >"$work/$station.status" ) &
    done
    wait
    check_round "$label" "$mode"
  done
done

[ "$failures" -eq 0 ] && echo "concurrent import: all cases passed"
exit "$((failures > 0 ? 1 : 0))"
