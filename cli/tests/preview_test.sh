#!/usr/bin/env bash
# pictavor-cli preview: the example path on stdout, or the template error on stderr with status 2.
set -u
cli=$1
failures=0

expect() {  # expect NAME STATUS STDOUT STDERR -- ARGS...
  local name=$1 want_status=$2 want_out=$3 want_err=$4
  shift 5
  local out err status
  out=$("$cli" "$@" 2>/tmp/preview_err.$$); status=$?
  err=$(cat /tmp/preview_err.$$); rm -f /tmp/preview_err.$$
  if [ "$status" != "$want_status" ] || [ "$out" != "$want_out" ] || [ "$err" != "$want_err" ]; then
    echo "FAIL $name: status=$status out=[$out] err=[$err]"
    failures=$((failures + 1))
  fi
}

expect default 0 "2024/07/14/20240714_183205_001.NEF" "" -- preview '{YYYY}/{MM}/{DD}' '{YYYY}{MM}{DD}_{hh}{mm}{ss}_{seq}'
expect english 0 "July/Nikon_0001.NEF" "" -- preview '{MMMM}' '{Make}_{seq:4}' en
expect missing-brace 2 "" "missing '}'" -- preview '{YYYY' x
expect unknown 2 "" "unknown variable {Foo}" -- preview '{YYYY}' '{Foo}'
expect usage 2 "" "usage: pictavor-cli preview FOLDER_TEMPLATE FILENAME_TEMPLATE [LANG [JOB]]" -- preview '{YYYY}'
expect job 0 "Dupont_ mariage/2024/Dupont_ mariage_001.NEF" "" -- preview '{Job}/{YYYY}' '{Job}_{seq}' fr '  Dupont: mariage '
expect job-empty-fr 0 "Inconnu/DSC_0042.NEF" "" -- preview '{Job}' '{Name}' fr ''
expect job-absent-en 0 "Unknown/DSC_0042.NEF" "" -- preview '{Job}' '{Name}' en

# The exact bytes, trailing newline included.
printf '2024/07/14/20240714_183205_001.NEF\n' > /tmp/preview_want.$$
"$cli" preview '{YYYY}/{MM}/{DD}' '{YYYY}{MM}{DD}_{hh}{mm}{ss}_{seq}' | cmp -s - /tmp/preview_want.$$ \
  || { echo "FAIL exact bytes"; failures=$((failures + 1)); }
rm -f /tmp/preview_want.$$

"$cli" --help | grep -q '^  preview ' || { echo "FAIL help lists preview"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] && echo "preview: all cases passed"
exit "$failures"
