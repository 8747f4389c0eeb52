#!/usr/bin/env bash
# scripts/serve, the second half of scripts/run, with the binaries of this
# build: it prints a client line only once the server listens, with the port
# the server really listens on, and a line that works; nothing of the kind
# when start-up fails; never a token that was set by hand.
#
# Usage: serve_test.sh SOURCE_DIR SERVER CLIENT
set -euo pipefail

serve="$1/scripts/serve"
server="$2"
client="$3"
# A sanitizer report in the server is told apart from its own failure.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}exitcode=86"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}exitcode=86"

folder="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$folder"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# Starts scripts/serve with the variables given, its output in file $1.
# Sets `started` to its process id, which becomes the server's.
start() {
  local out="$1"
  shift
  env "$@" "$serve" "$server" "$client" >"$out" 2>&1 </dev/null &
  started=$!
  pids+=("$started")
}

# Waits (20 s at most) until the output in $1 holds a client line or process
# $2 has ended; then shows the output.
settle() {
  local out="$1" pid="$2"
  for _ in $(seq 1 200); do
    grep -q -- "--port" "$out" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$out"
}

# 1. PORT=0: the kernel picks the port, and the line names that one. The line
# works: with probe in place of map it logs in.
start "$folder/first" PORT=0
first="$(settle "$folder/first" "$started")"
line="$(grep -- "--port" <<<"$first")" || fail "no client line: $first"
port="$(sed -n 's/.*--port \([0-9]*\) map$/\1/p' <<<"$line")"
[ -n "$port" ] && [ "$port" -ne 0 ] || fail "the line names no port the server chose: $line"
grep -q "^Listening on port $port\." <<<"$first" || fail "no 'Listening on port $port.': $first"
probe="$(bash -c "${line% map} probe")" || fail "the printed line does not log in: $probe"
[[ "$probe" == "ok: logged in and got a snapshot"* ]] || fail "the probe said: $probe"

# 2. That port is busy now: the server says it cannot listen and exits 1;
# nothing tells how to log in.
start "$folder/busy" PORT="$port"
status=0
wait "$started" || status=$?
busy="$(cat "$folder/busy")"
[ "$status" -eq 1 ] || fail "a server on a busy port exited with $status: $busy"
grep -q "^\[ERROR\] \[Server\] Cannot listen on port $port: " <<<"$busy" || fail "no error: $busy"
! grep -q -e "--port" -e "Listening" -e "token" <<<"$busy" || fail "a login line on a busy port: $busy"

# 3. PORT=abc falls back to 1337: a line, if any (1337 may be busy), names
# that port and not abc.
start "$folder/letters" PORT=abc
letters="$(settle "$folder/letters" "$started")"
kill "$started" 2>/dev/null || true
grep -q "Starting TCP Listener on Port 1337\.\.\.$" <<<"$letters" || fail "not 1337: $letters"
! grep -q -e "--port abc" <<<"$letters" || fail "an unusable port: $letters"
if grep -q -- "--port" <<<"$letters"; then
  grep -q -- "--port 1337 map$" <<<"$letters" || fail "not port 1337: $letters"
fi

# 4. A token set by hand is not printed; the line leaves it to the
# environment.
start "$folder/own" PORT=0 ACCESS_USER=operator ACCESS_TOKEN=own-token-1
own="$(settle "$folder/own" "$started")"
grep -q -- "^  ACCESS_USER=operator $client --port [0-9]* map$" <<<"$own" || fail "line: $own"
! grep -q "own-token-1" <<<"$own" || fail "the token was printed: $own"

# 5. With the metrics endpoint on, which listens first, the line still names
# the game's port.
source "$(dirname "$0")/free_port.sh"
metrics_port="$(free_port)"
start "$folder/metrics" PORT=0 METRICS_PORT="$metrics_port"
metrics="$(settle "$folder/metrics" "$started")"
line="$(grep -- "--port" <<<"$metrics")" || fail "no client line: $metrics"
! grep -q -- "--port $metrics_port map$" <<<"$line" || fail "the metrics port was named: $line"
probe="$(bash -c "${line% map} probe")" || fail "the printed line does not log in: $probe"

echo "scripts/serve prints a working client line once the server listens, and none when it cannot."
