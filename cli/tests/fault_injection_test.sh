#!/usr/bin/env bash
# A move-mode import with a backup, run again and again with one file operation made to
# fail: the Nth open, read, write, fsync, rename or unlink below the test's folder fails
# with an error, kills the program, or (reads and writes) moves data with one bit flipped.
# After each run: no original is gone unless its library and backup copies are
# byte-identical to it, no final name holds partial or foreign content, the failure shows
# (status 1 with errors, or the kill), and a clean run afterwards completes the import.
#
# usage: fault_injection_test.sh PICTAVOR_CLI FAULT_SHIM
set -u
cli=$1
shim=${2:-}
failures=0
if [ ! -f "$shim" ]; then
  echo "SKIP: no fault shim given (it is built with the tests: pictavor_fault_shim)"
  exit 77
fi
for tool in xxhsum jq; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
# Under AddressSanitizer the shim comes before the sanitizer's runtime; both forward calls.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0

# On a memory file system when there is one: the faults are the same, the runs much faster.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then work=$(mktemp -d -p /dev/shm); else work=$(mktemp -d); fi
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}
sum_of() { xxhsum -H3 <"$1" | sed 's/.* = //'; }

# The card: a RAW + JPEG pair (the RAW takes two chunks) and a lone JPEG, with a keyword,
# so that each group also gets a sidecar written by the import.
template=$work/template
mkdir -p "$template/DCIM/100CANON"
head -c 1500000 /dev/urandom >"$template/DCIM/100CANON/IMG_0001.CR3"
head -c 120000 /dev/urandom >"$template/DCIM/100CANON/IMG_0001.JPG"
head -c 70000 /dev/urandom >"$template/DCIM/100CANON/IMG_0002.JPG"
touch -d '2024-07-14 18:32:05' "$template"/DCIM/100CANON/*
declare -A digest
for file in "$template"/DCIM/100CANON/*; do digest[$(basename "$file")]=$(sum_of "$file"); done

card=$work/card lib=$work/lib backup=$work/backup
printf '{"source": "%s", "destination": "%s", "backup_destination": "%s", "mode": "move",
  "folder_template": "imported", "filename_template": "{Name}", "keywords": ["Fault|Injected"]}' \
  "$card" "$lib" "$backup" >"$work/settings.json"

# Each run is a first import of the card: the import history of the last one goes with its
# library, or the same card would be known as imported before and deleted since.
export XDG_DATA_HOME=$work/data
fresh() {
  rm -rf "$card" "$lib" "$backup" "$XDG_DATA_HOME"
  cp -a "$template" "$card"
  mkdir -p "$lib" "$backup"
}


# What must hold after any run, whatever went wrong in it.
# ALLOW_TEMPORARY: yes (a killed run's temporary files may be there), probe (only the probe
# of a root's write access, whose removal was made to fail) or no.
check_state() {  # check_state LABEL ALLOW_TEMPORARY
  local label=$1 allow_temporary=$2 name file root line
  # Every file's digest in one go: the check runs after each of some two hundred imports.
  declare -A sums=()
  while IFS= read -r line; do
    file=${line#XXH3 (} file=${file% = *} file=${file%)}
    sums[$file]=${line##* = }
  done < <(find "$card" "$lib" "$backup" -type f ! -name '*.pictavor-part' ! -name '*.xmp' -exec xxhsum -q -H3 {} +)
  for name in "${!digest[@]}"; do
    file=$card/DCIM/100CANON/$name
    if [ -e "$file" ]; then
      [ "${sums[$file]:-}" = "${digest[$name]}" ] || fail "$label: original $name changed"
    else
      for root in "$lib" "$backup"; do
        [ "${sums[$root/imported/$name]:-}" = "${digest[$name]}" ] \
          || fail "$label: original $name deleted without an identical copy in ${root#"$work"/}"
      done
    fi
  done
  while IFS= read -r -d '' file; do
    name=$(basename "$file")
    case $name in
      .write-check.*.pictavor-part)
        [ "$allow_temporary" = no ] && fail "$label: write probe left: ${file#"$work"/}" ;;
      *.pictavor-part)
        [ "$allow_temporary" = yes ] || fail "$label: temporary file left: ${file#"$work"/}" ;;
      *.xmp)
        grep -q '</x:xmpmeta>' "$file" && grep -q 'Injected' "$file" \
          || fail "$label: incomplete sidecar under its final name: ${file#"$work"/}" ;;
      *)
        if [ -z "${digest[$name]+set}" ]; then
          fail "$label: unexpected file ${file#"$work"/}"
        elif [ "${sums[$file]:-}" != "${digest[$name]}" ]; then
          fail "$label: ${file#"$work"/} holds other content than the original"
        fi ;;
    esac
  done < <(find "$lib" "$backup" -type f -print0)
}

# A clean run after the fault completes the import and removes the temporary files a killed
# run left in the folders its groups go to, whether it writes there or not.
check_rerun() {  # check_rerun LABEL
  local label="$1, clean re-run" out status name root
  out=$("$cli" import "$work/settings.json" 2>"$work/rerun.err"); status=$?
  [ "$status" = 0 ] || fail "$label: status $status: $(jq -c '.errors' <<<"$out" 2>/dev/null || echo "$out")"
  check_state "$label" no
  for name in "${!digest[@]}"; do
    [ -e "$card/DCIM/100CANON/$name" ] && fail "$label: original $name still on the card"
    for root in "$lib" "$backup"; do
      [ -f "$root/imported/$name" ] || fail "$label: $name missing in ${root#"$work"/}"
    done
  done
}

# One faulted run: CALL EFFECT N. Returns 1 when the Nth call never came (the walk is over).
run_case() {
  local call=$1 effect=$2 nth=$3 label="$1 #$3 $2" out status
  fresh
  rm -f "$work/log"
  out=$(PICTAVOR_FAULT_CALL=$call PICTAVOR_FAULT_BELOW=$work PICTAVOR_FAULT_NTH=$nth \
        PICTAVOR_FAULT_EFFECT=$effect PICTAVOR_FAULT_LOG=$work/log LD_PRELOAD=$shim \
        "$cli" import "$work/settings.json" 2>"$work/err"); status=$?
  grep -q '^hit ' "$work/log" 2>/dev/null || return 1
  local hit
  hit=$(sed -n 's/^hit [a-z]* //p' "$work/log")
  label="$label (${hit#"$work"/})"
  if [ "$effect" = kill ]; then
    [ "$status" = 137 ] || fail "$label: status $status after the kill"
    check_state "$label" yes
  else
    if [ "$status" = 1 ]; then
      jq -e '(.errors | length) > 0' <<<"$out" >/dev/null || fail "$label: status 1 without errors: $out"
    elif [ "$status" = 2 ]; then
      # Refused before any copy (a root that cannot be written): a message, no summary.
      [ -z "$out" ] && [ -s "$work/err" ] || fail "$label: status 2 with [$out] [$(cat "$work/err")]"
    elif [ "$status" = 0 ]; then
      # The program may get round a failure (a retry, a fallback); then nothing may be missing.
      [ -z "$(find "$card" -type f)" ] || fail "$label: status 0 but originals left: $(jq -c '[.rows[] | select(.removed | not)]' <<<"$out")"
    else
      fail "$label: status $status: $(cat "$work/err")"
    fi
    check_state "$label" "$(case $call:$hit in unlink:*/.write-check.*) echo probe ;; *) echo no ;; esac)"
  fi
  check_rerun "$label"
  return 0
}

# Cases: the call and its effects. A kill is tried at the calls that change the disk; a
# kill at an open or a read leaves the same state as one at the write that follows it.
cases=(
  "open EIO"
  "read EIO flip"
  "write ENOSPC kill flip"
  "fsync EIO kill"
  "rename EIO kill"
  "unlink EIO kill"
)
max_calls=${PICTAVOR_FAULT_MAX_CALLS:-50}
# A sanitized build starts and runs several times slower: there every fifth call is hit.
stride=${PICTAVOR_FAULT_STRIDE:-1}
if [ -z "${PICTAVOR_FAULT_STRIDE:-}" ] && ldd "$cli" 2>/dev/null | grep -q libasan; then stride=5; fi
runs=0
for entry in "${cases[@]}"; do
  read -r call effects <<<"$entry"
  # PICTAVOR_FAULT_ONLY=CALL walks that call alone (for a quick look at one of them).
  [ -n "${PICTAVOR_FAULT_ONLY:-}" ] && [ "$call" != "$PICTAVOR_FAULT_ONLY" ] && continue
  for effect in $effects; do
    nth=1
    while [ "$nth" -le "$max_calls" ] && run_case "$call" "$effect" "$nth"; do
      runs=$((runs + 1))
      nth=$((nth + stride))
    done
    [ "$nth" -gt 1 ] || fail "$call $effect: the import made no such call below $work"
  done
done

echo "fault injection: $runs faulted runs"
[ "$failures" -eq 0 ] && echo "fault injection: all cases passed"
exit "$((failures > 0 ? 1 : 0))"
