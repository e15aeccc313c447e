#!/bin/sh
# Does every message of a run arrive? The listener says where it listens in
# its ready file; the sender starts the moment the file is there.
set -e
dir=$(mktemp -d)
lumbrelle-listen --tcp 0 --ready-file "$dir/ready.json" \
    --expect 10000 --idle 2 --json >"$dir/report.json" &
listener=$!
tries=0
until [ -e "$dir/ready.json" ]; do
    tries=$((tries + 1)); [ "$tries" -le 100 ] || exit 3; sleep 0.05
done
port=$(jq '.listeners[0].port' "$dir/ready.json")
lumbrelle-send --tcp --port "$port" --count 10000 --rate 20000 \
    --mark -q 127.0.0.1
status=0
wait "$listener" || status=$?
jq -c '.runs[] | {run, received, missing_count, latency_us}' \
    "$dir/report.json"
exit "$status"
