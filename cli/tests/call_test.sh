#!/usr/bin/env bash
# pictavor-cli call: the window's commands through the same dispatcher and settings folder;
# the result on stdout with status 0, or the error text on stderr with status 1; after
# start_import, one JSON line per event until the final one.
set -u
cli=$1
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
unset XDG_CONFIG_HOME
mkdir -p "$HOME"

fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

expect() {  # expect NAME STATUS STDOUT STDERR -- ARGS...
  local name=$1 want_status=$2 want_out=$3 want_err=$4
  shift 5
  local out err status
  out=$("$cli" "$@" 2>"$work/err"); status=$?
  err=$(cat "$work/err")
  if [ "$status" != "$want_status" ] || [ "$out" != "$want_out" ] || [ "$err" != "$want_err" ]; then
    fail "$name: status=$status out=[$out] err=[$err]"
  fi
}

default='{"language":"fr","source":null,"destination":null,"backup_destination":null,"mode":"copy","folder_template":"{YYYY}/{MM}/{DD}","filename_template":"{YYYY}{MM}{DD}_{hh}{mm}{ss}_{seq}","video_mode":"separate","video_template":"Videos","duplicates":"hash_compare","date_fallback":"created_then_modified","pair_mode":"both","open_photolab":false,"open_folder":false,"keywords":[],"job":"","skip_imported":true}'
moved=${default/\"mode\":\"copy\"/\"mode\":\"move\"}

# Settings: the first save creates the folder under ~/.config, or under $XDG_CONFIG_HOME.
expect first-load 0 "$default" "" -- call load_config
expect save 0 "null" "" -- call save_config '{"config":{"mode":"move"}}'
[ -f "$HOME/.config/com.pictavor.app/config.json" ] || fail "config.json not under ~/.config/com.pictavor.app"
expect load-saved 0 "$moved" "" -- call load_config
XDG_CONFIG_HOME="$work/xdg" expect xdg-load 0 "$default" "" -- call load_config
XDG_CONFIG_HOME="$work/xdg" "$cli" call save_config '{"config":{}}' >/dev/null
[ -f "$work/xdg/com.pictavor.app/config.json" ] || fail "config.json not under \$XDG_CONFIG_HOME/com.pictavor.app"
expect repeated-key 1 "" 'save_config: argument config: repeated key "mode"' \
  -- call save_config '{"config":{"mode":"copy","mode":"copy"}}'
expect load-unchanged 0 "$moved" "" -- call load_config

# Results and errors of the other quick commands.
expect preview 0 '"2024/07/14/Nikon_0001.NEF"' "" -- call preview_path '{"folder":"{YYYY}/{MM}/{DD}","filename":"{Make}_{seq:4}","lang":"en"}'
expect preview-error 1 "" "missing '}'" -- call preview_path '{"folder":"{YYYY","filename":"x","lang":"fr"}'
expect unknown 1 "" "unknown command: nope" -- call nope
expect missing-arg 1 "" "reveal_folder: argument folder: missing" -- call reveal_folder
expect not-json 1 "" "load_config: arguments are not valid JSON" -- call load_config '{'
expect cancel 0 "null" "" -- call cancel_import
expect quit 0 "null" "" -- call quit_app
expect pick 0 "null" "" -- call pick_folder
expect source-volume 0 "null" "" -- call source_volume "{\"path\":\"$work\"}"
expect relative-folder 1 "" "folder is not an absolute path: -n" -- call reveal_folder '{"folder":"-n"}'
expect usage 2 "" "usage: pictavor-cli call COMMAND [ARGS_JSON]" -- call

# Desktop tools are found on PATH and started without a shell.
mkdir -p "$work/bin"
cat >"$work/bin/gio" <<EOF
#!/bin/sh
printf '%s\n' "\$@" > "$work/gio.args"
echo "  gio: the volume is busy  " >&2
exit 1
EOF
cat >"$work/bin/xdg-open" <<EOF
#!/bin/sh
printf '%s\n' "\$@" > "$work/xdg-open.args"
EOF
chmod +x "$work/bin/gio" "$work/bin/xdg-open"
PATH="$work/bin:$PATH" expect eject 1 "" "gio: the volume is busy" -- call eject_volume '{"volume":"/media/u/CARD; rm -rf ~"}'
[ "$(cat "$work/gio.args" 2>/dev/null)" = "$(printf 'mount\n--eject\n/media/u/CARD; rm -rf ~')" ] || fail "gio arguments: $(cat "$work/gio.args" 2>/dev/null)"
PATH="$work/bin:$PATH" expect reveal 0 "null" "" -- call reveal_folder '{"folder":"/Lib/$(touch x)"}'
for _ in $(seq 100); do [ -f "$work/xdg-open.args" ] && break; sleep 0.05; done
[ "$(cat "$work/xdg-open.args" 2>/dev/null)" = '/Lib/$(touch x)' ] || fail "xdg-open arguments: $(cat "$work/xdg-open.args" 2>/dev/null)"

# An import prints null, then its events, the final one last.
mkdir -p "$work/card/DCIM" "$work/lib"
printf 'one' >"$work/card/DCIM/IMG_0001.JPG"
printf 'two' >"$work/card/DCIM/IMG_0002.JPG"
config="{\"config\":{\"source\":\"$work/card\",\"destination\":\"$work/lib\",\"folder_template\":\"all\",\"filename_template\":\"{Name}\"}}"
"$cli" call start_import "$config" >"$work/events" 2>"$work/err" || fail "start_import: status $? $(cat "$work/err")"
[ "$(sed -n 1p "$work/events")" = "null" ] || fail "start_import result: $(sed -n 1p "$work/events")"
[ "$(sed -n 2p "$work/events")" = '{"event":"import-scanning","payload":null}' ] || fail "scanning: $(sed -n 2p "$work/events")"
grep -q "^{\"event\":\"import-progress\",\"payload\":{\"done_files\":0,\"total_files\":2," "$work/events" || fail "no first progress"
grep -q "^{\"event\":\"import-progress\",\"payload\":{\"done_files\":2,\"total_files\":2," "$work/events" || fail "no final progress"
tail -n 1 "$work/events" | grep -q "^{\"event\":\"import-done\",\"payload\":{\"copied\":2,.*\"folder\":\"$work/lib/all\"," \
  || fail "import-done: $(tail -n 1 "$work/events")"
[ "$(cat "$work/lib/all/IMG_0001.JPG" 2>/dev/null)" = "one" ] || fail "IMG_0001.JPG not imported"
[ -f "$work/card/DCIM/IMG_0001.JPG" ] || fail "copy mode removed the original"

expect import-failed 0 "$(printf 'null\n{"event":"import-scanning","payload":null}\n{"event":"import-failed","payload":"folder: missing '"'}'"'"}')" "" \
  -- call start_import "{\"config\":{\"source\":\"$work/card\",\"destination\":\"$work/lib\",\"folder_template\":\"{YYYY\"}}"

[ "$failures" -eq 0 ] && echo "call: all cases passed"
exit "$failures"
