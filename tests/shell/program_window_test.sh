#!/usr/bin/env bash
# The real program as a user starts it, on the preferred ports 8462-8465:
#   window      - under a virtual display with a window manager, with 8462 taken, the window (an
#                 app window of Debian's Chromium) opens on 8463 showing the home page (a screenshot
#                 is kept), closing it ends with exit 0, the closing log line, and 8463 free again;
#   web-view    - the same with no browser for the app window: the web view in its place;
#   no-display  - without a display the browser (a recorder named by $BROWSER) gets the address
#                 with its key, the fallback text is printed, and Enter ends the program with 0;
#   no-port     - with all four ports taken, only the no-free-port text and exit code 1.
# Usage: program_window_test.sh CASE TOLVANE_BINARY OUTPUT_FOLDER
set -euo pipefail
case_name=$1 tolvane=$2 output=$3
mkdir -p "$output"
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export APPDATA="$work/appdata" XDG_DATA_HOME="$work/data" HOME="$work/home"
mkdir -p "$HOME"
log="$APPDATA/Tolvane/diagnostics.log"

fail() { echo "FAILED: $*" >&2; [ -f "$log" ] && sed 's/^/  log: /' "$log" >&2; exit 1; }

# Holds ports open the way another program would, until killed.
hold_ports() {
  python3 -c '
import socket, sys, time
held = []
for port in sys.argv[1:]:
    s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s.bind(("127.0.0.1", int(port))); s.listen(4); held.append(s)
print("ready", flush=True)
time.sleep(600)' "$@" > "$work/holder.out" &
  for _ in $(seq 100); do grep -q ready "$work/holder.out" 2>/dev/null && return; sleep 0.05; done
  fail "could not hold ports $*"
}

port_answers() { python3 -c 'import socket,sys; s=socket.socket(); sys.exit(0 if s.connect_ex(("127.0.0.1", int(sys.argv[1]))) == 0 else 1)' "$1"; }

case "$case_name" in
window|web-view)
  hold_ports 8462
  if [ "$case_name" = window ]; then
    # The tests may run as root, where Chromium starts only without its sandbox.
    printf '#!/bin/sh\nexec chromium --no-sandbox --disable-gpu "$@"\n' > "$work/chromium"
    chmod +x "$work/chromium"
    export TOLVANE_APP_BROWSER="$work/chromium"
  else
    export TOLVANE_APP_BROWSER=none
  fi
  export TOLVANE_BIN="$tolvane" SHOT="$output/$case_name.png" WORK="$work"
  xvfb-run -a -s "-screen 0 1400x1000x24" bash -c '
    openbox >/dev/null 2>&1 &
    "$TOLVANE_BIN" > "$WORK/out" 2>&1 &
    pid=$!
    # A browser makes and drops windows while it starts, which can fail one search; ask again.
    for _ in $(seq 120); do xdotool search --name "Tolvane" > "$WORK/window-id" 2>/dev/null && break; sleep 0.5; done
    [ -s "$WORK/window-id" ] || { echo "no window appeared"; exit 90; }
    # Give the page time to load and draw before the picture.
    for _ in $(seq 100); do grep -q "started as a window" "$APPDATA/Tolvane/diagnostics.log" 2>/dev/null && break; sleep 0.1; done
    sleep 3
    import -window root "$SHOT"
    # A close asked for before the window manager took the window on is lost; ask until it ends.
    for _ in $(seq 60); do kill -0 $pid 2>/dev/null || break; wmctrl -c Tolvane; sleep 0.5; done
    wait $pid' || fail "the window run ended with $?"
  grep -q "started as a window on http://127.0.0.1:8463/" "$log" || fail "the window did not open on 8463"
  grep -q "Tolvane window closed; server stopped" "$log" || fail "no closing line in the log"
  port_answers 8463 && fail "port 8463 is still taken after the window closed"
  if [ "$case_name" = window ]; then
    grep -q "The app window of $work/chromium ended (exit code 0)" "$log" || fail "the app window was not the one shown"
  else
    grep -q "No app window (no browser with an app mode is installed); trying the web view" "$log" || fail "no web view line"
  fi
  grep -q "access_key" "$log" && fail "the access key reached the log"
  grep -q "Refused a request" "$log" && fail "the window's own requests were refused"
  echo "Screenshot of the window: $SHOT"
  ;;
no-display)
  cat > "$work/browser" <<'SCRIPT'
#!/bin/sh
echo "$1" > "$(dirname "$0")/opened"
SCRIPT
  chmod +x "$work/browser"
  # Enter arrives a moment later, as a user pressing it once the message is read.
  code=0
  (sleep 2; echo) | env -u DISPLAY -u WAYLAND_DISPLAY BROWSER="$work/browser" "$tolvane" > "$work/out" 2>&1 || code=$?
  [ $code -eq 0 ] || fail "exit code $code"
  grep -Eq '^http://127\.0\.0\.1:846[2-5]/\?access_key=[0-9a-f]{48}$' "$work/opened" || fail "the browser got: $(cat "$work/opened" 2>/dev/null)"
  grep -q "so it has opened in your web browser instead" "$work/out" || fail "no fallback text: $(cat "$work/out")"
  grep -q "^Reason: " "$work/out" || fail "no reason in: $(cat "$work/out")"
  grep -q "Press Enter to close Tolvane. " "$work/out" || fail "no prompt"
  grep -q "App window unavailable (" "$log" || fail "no fallback line in the log"
  grep -q "access_key" "$log" && fail "the access key reached the log"
  ;;
no-port)
  hold_ports 8462 8463 8464 8465
  code=0
  env -u DISPLAY -u WAYLAND_DISPLAY "$tolvane" < /dev/null > "$work/out" 2>&1 || code=$?
  [ $code -eq 1 ] || fail "exit code $code"
  grep -q "Tolvane could not find a free port. Is it already running?" "$work/out" || fail "$(cat "$work/out")"
  ;;
*) fail "unknown case $case_name" ;;
esac
echo "passed: $case_name"
