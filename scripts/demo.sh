#!/usr/bin/env bash
# lumbrelle-send against lumbrelle-listen on loopback, three ways: over UDP,
# over TCP with octet counting, and over TCP with the listener restarted in
# the middle of a paced run. Prints each report; for the restart, exactly
# which sequences plain TCP lost. Then the two CI scripts of the listener's
# manual page: one against the listener, one against an rsyslog that stores
# to a file (started here in a folder of its own).
#
#   scripts/demo.sh            (BIN=<folder of the programs>, default build/stage/bin)
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${BIN:-build/stage/bin}
SEND=$BIN/lumbrelle-send
LISTEN=$BIN/lumbrelle-listen
for p in "$SEND" "$LISTEN"; do
    [ -x "$p" ] || { echo "demo: $p is missing; build first (make build)" >&2; exit 1; }
done
work=$(mktemp -d /tmp/lumbrelle-demo.XXXXXX)
listeners=()
cleanup() {
    for pid in "${listeners[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# Starts a listener in the background with the given options; its stderr
# names the port it got. Sets LISTENER_PID and LISTENER_PORT.
start_listener() {
    local name=$1; shift
    "$LISTEN" "$@" >"$work/$name.report" 2>"$work/$name.err" &
    LISTENER_PID=$!
    listeners+=("$LISTENER_PID")
    for _ in $(seq 1 100); do
        LISTENER_PORT=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/$name.err" | head -1)
        [ -n "$LISTENER_PORT" ] && return 0
        sleep 0.05
    done
    echo "demo: the listener did not start:" >&2; cat "$work/$name.err" >&2; exit 1
}

section() { printf '\n== %s\n' "$1"; }

section "UDP: 10,000 RFC 5424 messages at 20,000/s"
start_listener udp --udp 0 --expect 10000 --idle 2
echo "\$ lumbrelle-send --udp --port $LISTENER_PORT --format rfc5424 --count 10000 --rate 20000 --mark -m 'demo over udp' 127.0.0.1"
"$SEND" --udp --port "$LISTENER_PORT" --format rfc5424 --count 10000 --rate 20000 --mark -m "demo over udp" 127.0.0.1
wait "$LISTENER_PID" || true
cat "$work/udp.report"

section "TCP, octet counting: 10,000 messages at 20,000/s"
start_listener tcp --tcp 0 --expect 10000 --idle 2
echo "\$ lumbrelle-send --tcp --framing octet --port $LISTENER_PORT --format rfc5424 --count 10000 --rate 20000 --mark -m 'demo over tcp' 127.0.0.1"
"$SEND" --tcp --framing octet --port "$LISTENER_PORT" --format rfc5424 --count 10000 --rate 20000 --mark \
    -m "demo over tcp" 127.0.0.1
wait "$LISTENER_PID" || true
cat "$work/tcp.report"

section "TCP with the listener restarted: 100,000 messages at 20,000/s, restart after 2 s"
start_listener first --tcp 0 --jsonl "$work/first.jsonl"
port=$LISTENER_PORT
first=$LISTENER_PID
"$SEND" --tcp --port "$port" --count 100000 --rate 20000 --mark -m "demo restart" 127.0.0.1 \
    >"$work/send.out" 2>"$work/send.err" &
sender=$!
sleep 2
kill -INT "$first"
wait "$first" || true
start_listener second --tcp "$port" --idle 2 --expect 100000 --jsonl "$work/second.jsonl"
wait "$sender" || true
wait "$LISTENER_PID" || true
echo "-- sender"; cat "$work/send.err" "$work/send.out"
echo "-- listener before the restart"; cat "$work/first.report"
echo "-- listener after the restart"; cat "$work/second.report"
# Both listeners together: the sequences that reached neither.
lost=$(cat "$work/first.jsonl" "$work/second.jsonl" | grep -o '"seq":[0-9]*' | cut -d: -f2 | sort -nu |
       awk -v last=100000 'BEGIN { want = 1 }
            { if ($1 > want) { print (want == $1 - 1 ? want : want "-" $1 - 1) }; want = $1 + 1 }
            END { if (want <= last) print (want == last ? want : want "-" last) }' | paste -sd, - | sed 's/,/, /g')
count=$(cat "$work/first.jsonl" "$work/second.jsonl" | grep -o '"seq":[0-9]*' | sort -u | wc -l)
echo "-- both listeners together: $count of 100000 arrived; lost over the restart: ${lost:-none}"

section "CI: scripts/ci/listen.sh, the listener's ready file and exit status"
PATH="$(cd "$BIN" && pwd):$PATH" sh scripts/ci/listen.sh && echo "exit 0" || echo "exit $?"

section "CI: scripts/ci/store.sh, against rsyslog storing to a file"
if [ -x /usr/sbin/rsyslogd ] && command -v jq >/dev/null; then
    mkdir -p "$work/rsyslog"
    # A free port: the one a listener was given for 0.
    "$LISTEN" --tcp 0 --ready-file "$work/free.json" --idle 0.1 -q >/dev/null
    rsport=$(jq '.listeners[0].port' "$work/free.json")
    cat >"$work/rsyslog.conf" <<CONF
global(workDirectory="$work/rsyslog" net.enableDNS="off")
module(load="imtcp")
input(type="imtcp" address="127.0.0.1" port="$rsport")
action(type="omfile" file="$work/store.log" template="RSYSLOG_TraditionalFileFormat")
CONF
    /usr/sbin/rsyslogd -n -f "$work/rsyslog.conf" -i "$work/rsyslogd.pid" 2>"$work/rsyslog.err" &
    listeners+=("$!")
    for _ in $(seq 1 100); do
        "$SEND" --tcp -n 1 -m "demo: is rsyslog up" -q "127.0.0.1:$rsport" 2>/dev/null && break
        sleep 0.1
    done
    echo "\$ TARGET=127.0.0.1:$rsport STORE=store.log scripts/ci/store.sh"
    PATH="$(cd "$BIN" && pwd):$PATH" TARGET="127.0.0.1:$rsport" STORE="$work/store.log" \
        sh scripts/ci/store.sh && echo "exit 0" || echo "exit $?"
    echo "-- the store's last line:"
    tail -1 "$work/store.log"
else
    echo "(needs /usr/sbin/rsyslogd and jq; skipped)"
fi
