#!/usr/bin/env bash
# Runs a command in a private X display and D-Bus session, where the speech walks start Orca and
# hear what it says. Nothing of the user's desktop is touched: the display is chosen by Xvfb, the
# session bus (and with it the accessibility bus) lives only as long as the command, and every
# file goes to a temporary run folder, kept when TOLVANE_SPEECH_KEEP is set.
#
#   tests/speech/speech_session.sh COMMAND [ARGS...]
set -euo pipefail
run=$(mktemp -d /tmp/tolvane-speech.XXXXXX)
mkdir -p "$run/xdg"
chmod 700 "$run/xdg"

# A free display number, chosen by Xvfb itself.
exec 5> "$run/display"
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp > "$run/xvfb.log" 2>&1 &
xvfb=$!
exec 5>&-
for _ in $(seq 100); do [ -s "$run/display" ] && break; sleep 0.1; done
if [ ! -s "$run/display" ]; then
  echo "speech_session.sh: Xvfb did not start:" >&2
  cat "$run/xvfb.log" >&2
  exit 2
fi

status=0
env DISPLAY=":$(head -1 "$run/display")" XDG_RUNTIME_DIR="$run/xdg" TOLVANE_SPEECH_RUN="$run" \
  NO_AT_BRIDGE=0 GTK_A11Y=atspi dbus-run-session -- "$@" || status=$?

kill "$xvfb" 2>/dev/null || true
wait "$xvfb" 2>/dev/null || true
if [ -n "${TOLVANE_SPEECH_KEEP:-}" ]; then echo "speech run kept in $run" >&2; else rm -rf "$run"; fi
exit $status
