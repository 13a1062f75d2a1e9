#!/usr/bin/env bash
# The job name: settings key "job" and {Job} in the folder, file-name and video templates,
# cleaned like the camera's texts; an empty job renders the missing-value word.
#
# usage: job_test.sh PICTAVOR_CLI
set -u
cli=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
command -v jq >/dev/null || { echo "SKIP: jq is missing"; exit 77; }
# Whatever the program keeps of its imports stays in the test's folder.
export XDG_DATA_HOME=$work/data

card=$work/card
mkdir -p "$card/DCIM"
head -c 5000 /dev/urandom >"$card/DCIM/IMG_0001.JPG"
head -c 5000 /dev/urandom >"$card/DCIM/CLIP.MP4"
touch -d '2024-07-14 18:32:05' "$card/DCIM/"*

import_with() {  # import_with NAME JOB_JSON LANGUAGE: the files the import made, one a line
  local lib=$work/lib-$1
  mkdir -p "$lib"
  printf '{"source": "%s", "destination": "%s", "language": "%s", "job": %s, "folder_template": "{Job}",
           "filename_template": "{Job}_{Name}", "video_mode": "separate", "video_template": "{Job} clips"}' \
    "$card" "$lib" "$3" "$2" >"$work/$1.json"
  "$cli" import "$work/$1.json" >"$work/$1.out" 2>&1 || { fail "$1: import failed: $(cat "$work/$1.out")"; return; }
  (cd "$lib" && find . -type f | sed 's|^\./||' | sort)
}

struct() { printf '%s\n' "$@" | sort; }
got=$(import_with named '"  Mariage: Dupont\t"' fr)
[ "$got" = "$(struct 'Mariage_ Dupont/Mariage_ Dupont_IMG_0001.JPG' 'Mariage_ Dupont/Mariage_ Dupont clips/Mariage_ Dupont_CLIP.MP4')" ] \
  || fail "named job: $got"
got=$(import_with empty '""' fr)
[ "$got" = "$(struct 'Inconnu/Inconnu_IMG_0001.JPG' 'Inconnu/Inconnu clips/Inconnu_CLIP.MP4')" ] || fail "empty job: $got"
got=$(import_with english '" "' en)
[ "$got" = "$(struct 'Unknown/Unknown_IMG_0001.JPG' 'Unknown/Unknown clips/Unknown_CLIP.MP4')" ] || fail "blank job: $got"
got=$(import_with slash '"Client/../2024"' en)
[ "$got" = "$(struct 'Client/2024/Client_.._2024_IMG_0001.JPG' 'Client/2024/Client/2024 clips/Client_.._2024_CLIP.MP4')" ] \
  || fail "job with separators: $got"

# The plan says the same, and a job that is not text is refused.
printf '{"source": "%s", "destination": "%s", "job": "Studio", "folder_template": "{Job}/{YYYY}",
         "date_fallback": "modified"}' "$card" "$work/lib" \
  >"$work/plan.json"
plan=$("$cli" plan "$work/plan.json" 2>"$work/err")
check "plan folder" '[.groups[].folder] | sort == ["Studio/2024", "Studio/2024/Videos"]' "$plan"
printf '{"source": "%s", "destination": "%s", "job": 3}' "$card" "$work/lib" >"$work/bad.json"
"$cli" plan "$work/bad.json" >/dev/null 2>"$work/err"; status=$?
[ "$status" = 2 ] && grep -q "job: expected a string" "$work/err" || fail "job that is not text: status $status $(cat "$work/err")"

[ "$failures" -eq 0 ] && echo "job: all cases passed"
exit "$failures"
