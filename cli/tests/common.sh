# Shared by the pictavor-cli test scripts (sourced): a failure counter and a JSON check.
failures=0

fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

check() {  # check NAME JQ_FILTER JSON: the filter must print true
  local result
  result=$(jq -r "$2" <<<"$3" 2>&1)
  [ "$result" = "true" ] || fail "$1: $2 gave $result"
}

# The import history of the test's imports stays in its own folder, never in the user's.
if [ -n "${work:-}" ]; then export XDG_DATA_HOME=$work/data; fi
