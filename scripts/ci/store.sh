#!/bin/sh
# Does the receiver store every message it accepted? TARGET is its TCP input
# (host:port), STORE the file it writes them to. The store is read until all
# that the sender counted as sent is there, or until it stays quiet for 5 s.
set -e
dir=$(mktemp -d)
lumbrelle-send --tcp --count 10000 --rate 5000 --mark --json -q \
    "$TARGET" >"$dir/sent.json"
status=0
lumbrelle-listen --read "$STORE" --follow \
    --expect-from "$dir/sent.json" --idle 5 --json \
    >"$dir/report.json" || status=$?
jq -c '.runs[] | {run, received, missing_count, missing}' \
    "$dir/report.json"
exit "$status"
