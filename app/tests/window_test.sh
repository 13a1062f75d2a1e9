#!/usr/bin/env bash
# The real window under Xvfb: it opens as "Pictavor" at 760 × 680 (no smaller than
# 640 × 600), its page loads from the embedded files, calls the commands through the bridge
# and gets their replies, and the screen is captured into the build folder as window.png.
# Usage: window_test.sh PICTAVOR_BINARY OUTPUT_FOLDER
set -u
app=$1
out=${2:-.}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
rm -f "$out/window.png"

# Runs inside the X server started by xvfb-run.
cat >"$work/inside.sh" <<'EOF'
set -u
app=$1 work=$2 out=$3
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

HOME="$work/home" XDG_CONFIG_HOME= PICTAVOR_TRACE_BRIDGE=1 "$app" >"$work/app.out" 2>"$work/app.err" &
pid=$!
# The page is up once its startup calls have been answered.
for _ in $(seq 240); do
  grep -q "reply preview_path ok" "$work/app.err" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.25
done
grep -q "^pictavor: loaded pictavor://app/index.html$" "$work/app.err" || fail "the page did not load"
for command in load_config photolab_installed preview_path; do
  grep -q "^pictavor: reply $command ok$" "$work/app.err" || fail "no reply to $command"
done

# The application's top-level window, mapped, at its starting size.
id=$(xwininfo -root -tree | awk '/"Pictavor": \(/ && / 760x680\+/ {print $1; exit}')
if [ -z "$id" ]; then
  fail "no 760x680 window named Pictavor: $(xwininfo -root -tree | grep -i pictavor)"
else
  xwininfo -id "$id" | grep -q "Map State: IsViewable" || fail "the Pictavor window is not mapped"
  xprop -id "$id" WM_NORMAL_HINTS | grep -q "minimum size: 640 by 600" \
    || fail "minimum size: $(xprop -id "$id" WM_NORMAL_HINTS)"
fi

# The page's header bar is drawn in its bar colour (#1a1d21) once the page has rendered with
# its styles; on a loaded machine the first frame can take a few seconds to reach the screen.
pixel=none
for _ in $(seq 40); do
  sleep 0.5
  ffmpeg -loglevel error -y -f x11grab -video_size 1024x768 -i "$DISPLAY" -frames:v 1 "$out/window.png" || continue
  pixel=$(ffmpeg -loglevel error -i "$out/window.png" -vf "crop=1:1:400:20" -f rawvideo -pix_fmt rgb24 - | od -An -tx1 | tr -d ' \n')
  [ "$pixel" = "1a1d21" ] && break
done
[ -f "$out/window.png" ] || fail "no screenshot"
[ "$pixel" = "1a1d21" ] || fail "header bar pixel is #$pixel, not #1a1d21"

kill -0 "$pid" 2>/dev/null || fail "the application ended by itself"
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit "$failures"
EOF

xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/inside.sh" "$app" "$work" "$out"
status=$?
if [ "$status" -ne 0 ]; then
  echo "--- application output"
  cat "$work/app.err" "$work/app.out" 2>/dev/null
  exit 1
fi
echo "window: all checks passed; screenshot in $out/window.png"
