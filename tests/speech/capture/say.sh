#!/bin/sh
# The "synthesizer": speech-dispatcher's generic module runs this for every utterance the screen
# reader sends, with the text as $1. It appends "<time> SAY <text>" to $TOLVANE_SPOKEN, then
# "<time> END". A SAY without its END was cut off (speech-dispatcher kills the process when the
# screen reader interrupts it).
out=${TOLVANE_SPOKEN:-/dev/null}
text=$(printf '%s' "$1" | tr '\n' ' ')
printf '%s SAY %s\n' "$(date +%s.%N | cut -c1-14)" "$text" >> "$out"
printf '%s END\n' "$(date +%s.%N | cut -c1-14)" >> "$out"
