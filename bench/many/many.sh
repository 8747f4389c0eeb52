#!/usr/bin/env bash
# Many sessions on one host, past one process's descriptor limit: starts
# SERVERS release servers on one loopback port (REUSE_PORT=1, so the kernel
# spreads the connections over them) and DRIVERS keldane-many-driver
# processes, which log SESSIONS sessions in from 127.0.0.1 and up (200 an
# address, under the default MAX_SESSIONS_PER_ADDRESS of 256, which stays).
# Then it measures:
#   - logins a second over the ramp (all drivers at once), and the servers'
#     CPU per login;
#   - the servers' CPU with every session idle (5 s);
#   - every session asking for a snapshot once every PERIOD s (1 unless
#     given, at most 3) for WINDOW s (10 unless given): requests
#     asked and answered, the round trip, the ticks each session achieved
#     (train A's travel, bench/load/train_travel.h), the servers' and the
#     drivers' CPU;
#   - the servers' RSS, the kernel's slab and TCP buffer pages, over what
#     they were before the first login, per session; both ends of each
#     connection live in this kernel, so a server-side one is half the slab.
# It stops every driver and then every server, on every exit path, and
# bounds every wait. It gives up, stopping everything, when MemAvailable
# falls below MIN_FREE_MIB. Exit status 0 only if every session logged in
# and was removed, every request was answered, and no server wrote a WARN or
# ERROR line.
#
# Usage: bench/many/many.sh SESSIONS [--servers N] [--period S] [--window S]
#          [--server-cpus LIST] [--driver-cpus LIST] [--csv FILE]
#          [--min-free-mib M] [--set NAME=VALUE]...
#   servers: one per 17,000 sessions unless given (a server's descriptor
#   limit is 20,000); a driver process holds 10,000 sessions at most;
#   --server-cpus and --driver-cpus (taskset lists, such as 0-6) keep the
#   servers and the drivers on CPUs of their own, so that a driver busy with
#   its answers never delays a server's tick.
# Builds nothing: run `cmake --build --preset bench` first.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=bench/load/kernel_figures.sh
. bench/load/kernel_figures.sh

server=build/bench/src/server/keldane-server
driver=build/bench/bench/keldane-many-driver
for program in "$server" "$driver"; do
  [ -x "$program" ] || { echo "no $program: build the bench preset first" >&2; exit 2; }
done

usage() { sed -n '/^# Usage/,/^# Builds/p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
if [ $# -lt 1 ] || ! [[ "$1" =~ ^[1-9][0-9]*$ ]]; then usage; fi
sessions="$1"
shift
servers=$(((sessions + 16999) / 17000))
per_driver=10000
period=1
window=10
csv=""
server_cpus="$(cat /sys/devices/system/cpu/online)"
driver_cpus="$server_cpus"
min_free_mib=2048
settings=(REUSE_PORT=1 INACTIVE_TIMEOUT=86400)
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case "$1" in
    --servers) servers="$2" ;;
    --period) period="$2" ;;
    --window) window="$2" ;;
    --server-cpus) server_cpus="$2" ;;
    --driver-cpus) driver_cpus="$2" ;;
    --csv) csv="$2" ;;
    --min-free-mib) min_free_mib="$2" ;;
    --set) settings+=("$2") ;;
    *) usage ;;
  esac
  shift 2
done
drivers=$(((sessions + per_driver - 1) / per_driver))
tick_rate=20 # the servers' TICK_RATE, left at its default

run="$(mktemp -d)"
server_pids=()
driver_pids=()

alive() { for pid; do kill -0 "$pid" 2>/dev/null && return 0; done; return 1; }
# Sends TERM to the processes, waits up to $1 tenths of a second for them,
# then kills what is left.
stop() {
  local tenths="$1"
  shift
  [ $# -gt 0 ] || return 0
  kill -TERM "$@" 2>/dev/null || true
  for _ in $(seq 1 "$tenths"); do alive "$@" || break; sleep 0.1; done
  kill -KILL "$@" 2>/dev/null || true
  wait "$@" 2>/dev/null || true
}
finish() {
  stop 100 "${driver_pids[@]}"
  stop 100 "${server_pids[@]}"
  rm -rf "$run"
}
trap finish EXIT
trap 'exit 130' INT TERM

fail() { echo "many.sh: $*" >&2; exit 1; }
now() { date +%s.%N; }
mem_available_kib() { awk '/^MemAvailable:/ {print $2}' /proc/meminfo; }
conntrack_count() { cat /proc/sys/net/netfilter/nf_conntrack_count 2>/dev/null || echo 0; }
# CPU time of the processes so far, in clock ticks (utime + stime).
cpu_ticks() {
  local total=0 pid fields
  for pid; do
    read -r -a fields <"/proc/$pid/stat"
    total=$((total + fields[13] + fields[14]))
  done
  echo "$total"
}
rss_kib() { for pid; do awk '/^VmRSS:/ {print $2}' "/proc/$pid/status"; done | awk '{s += $1} END {print s}'; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
clock_ticks="$(getconf CLK_TCK)"

# The lowest MemAvailable and the highest slab and TCP pages seen so far;
# gives up when free memory runs short.
least_free="$(mem_available_kib)"
peak_slab=0
peak_pages=0
peak_conntrack=0
sample() {
  local free slab pages tracked
  free="$(mem_available_kib)" slab="$(slab_kib)" pages="$(tcp_pages)" tracked="$(conntrack_count)"
  [ "$free" -lt "$least_free" ] && least_free="$free"
  [ "$slab" -gt "$peak_slab" ] && peak_slab="$slab"
  [ "$pages" -gt "$peak_pages" ] && peak_pages="$pages"
  [ "$tracked" -gt "$peak_conntrack" ] && peak_conntrack="$tracked"
  [ "$free" -ge $((min_free_mib * 1024)) ] || fail "MemAvailable fell to $((free / 1024)) MiB, under $min_free_mib MiB: stopped"
}
# Waits up to $1 seconds, sampling, until every driver's output has a line
# starting with $2; fails when a driver ends first.
await_drivers() {
  local deadline=$(($(date +%s) + $1)) j
  while [ "$(date +%s)" -le "$deadline" ]; do
    sample
    local ready=0
    for j in "${!driver_pids[@]}"; do
      if grep -q "^$2" "$run/driver.$j.out"; then
        ready=$((ready + 1))
      elif ! kill -0 "${driver_pids[j]}" 2>/dev/null; then
        fail "driver $j ended: $(cat "$run/driver.$j.out")"
      fi
    done
    [ "$ready" -eq "$drivers" ] && return 0
    sleep 0.2
  done
  fail "the drivers did not all say '$2' within $1 s"
}

# A free port outside the ephemeral range, on which nothing listens.
port=""
for _ in $(seq 1 50); do
  candidate=$((20000 + RANDOM % 12000))
  [ -z "$(ss -Hltn "sport = :$candidate")" ] && { port="$candidate"; break; }
done
[ -n "$port" ] || fail "no free port found"

mapfile -t environment < <("$driver" environment "$port" "${settings[@]}")
for i in $(seq 1 "$servers"); do
  taskset -c "$server_cpus" env -i "${environment[@]}" "$server" >"$run/server.$i.log" 2>&1 &
  server_pids+=($!)
done
for _ in $(seq 1 300); do
  [ "$(ss -Hltn "sport = :$port" | wc -l)" -ge "$servers" ] && break
  alive "${server_pids[@]}" || fail "the servers ended: $(cat "$run/server.1.log")"
  sleep 0.1
done
[ "$(ss -Hltn "sport = :$port" | wc -l)" -ge "$servers" ] || fail "the servers did not all listen within 30 s"
sleep 1
echo "many.sh: $sessions sessions, $servers servers on 127.0.0.1:$port (${settings[*]}), $drivers drivers; servers on CPUs $server_cpus, drivers on $driver_cpus; nproc $(nproc), load average $(cut -d' ' -f1-3 /proc/loadavg)"

base_rss="$(rss_kib "${server_pids[@]}")"
base_slab="$(slab_kib)"
base_pages="$(tcp_pages)"
base_free="$(mem_available_kib)"
peak_slab="$base_slab" peak_pages="$base_pages"

# The ramp: every driver at once.
ramp_cpu="$(cpu_ticks "${server_pids[@]}")"
ramp_start="$(now)"
for j in $(seq 0 $((drivers - 1))); do
  first=$((j * per_driver))
  count=$((sessions - first < per_driver ? sessions - first : per_driver))
  taskset -c "$driver_cpus" "$driver" drive "$port" "$first" "$count" "$period" "$window" "$run/ticks.$j" >"$run/driver.$j.out" 2>&1 &
  driver_pids+=($!)
done
await_drivers 300 logged-in
ramp_seconds="$(calc %.3f "$(now) - $ramp_start")"
ramp_cpu="$(calc %.3f "($(cpu_ticks "${server_pids[@]}") - $ramp_cpu) / $clock_ticks")"

sleep 2 # the new sessions' first ticks
idle_cpu="$(cpu_ticks "${server_pids[@]}")"
idle_start="$(now)"
for _ in $(seq 1 10); do sample; sleep 0.5; done
idle_cpu="$(calc %.3f "($(cpu_ticks "${server_pids[@]}") - $idle_cpu) / $clock_ticks / ($(now) - $idle_start)")"
idle_rss="$(rss_kib "${server_pids[@]}")"
idle_slab="$(slab_kib)"
idle_free="$(mem_available_kib)"

# Every session asks once a period for the window.
loaded_cpu="$(cpu_ticks "${server_pids[@]}")"
loaded_driver_cpu="$(cpu_ticks "${driver_pids[@]}")"
loaded_start="$(now)"
kill -USR1 "${driver_pids[@]}"
for _ in $(seq 1 $((window * 2))); do sample; sleep 0.5; done
loaded_seconds="$(calc %.3f "$(now) - $loaded_start")"
loaded_cpu="$(calc %.3f "($(cpu_ticks "${server_pids[@]}") - $loaded_cpu) / $clock_ticks / $loaded_seconds")"
loaded_driver_cpu="$(calc %.3f "($(cpu_ticks "${driver_pids[@]}") - $loaded_driver_cpu) / $clock_ticks / $loaded_seconds")"
loaded_rss="$(rss_kib "${server_pids[@]}")"
driver_rss="$(rss_kib "${driver_pids[@]}")"
await_drivers 60 polled

# The drivers' figures: requests asked, answered and skipped, the median of
# their p50s and the highest of their p99s; the ticks of every session.
read -r asked answered skipped p99 < <(cat "$run"/driver.*.out | awk '/^polled/ {
    a += $2; n += $3; s += $4; if ($6 > p99) p99 = $6 } END { printf "%d %d %d %.2f\n", a, n, s, p99 }')
p50="$(cat "$run"/driver.*.out | awk '/^polled/ {print $5}' | sort -g | awk '{p[NR] = $1} END {print p[int((NR + 1) / 2)]}')"
read -r measured ticks_median ticks_p1 ticks_min ticks_ok < <(cat "$run"/ticks.* | sort -g |
  awk -v rate="$tick_rate" '{ t[++n] = 100 * $1 / rate; if (t[n] >= 99) ok++ }
  END { printf "%d %.1f %.1f %.1f %.2f\n", n, t[int(n / 2) + 1], t[int(n / 100) + 1], t[1], 100 * ok / n }')

# The teardown: the drivers close every session, the servers log each removal.
stop 1200 "${driver_pids[@]}"
driver_pids=()
count_lines() { cat "$run"/server.*.log | grep -c "^$1" || true; }
for _ in $(seq 1 120); do
  [ "$(count_lines '\[INFO\] \[Session\] Client disconnected')" -ge "$sessions" ] && break
  sleep 1
done
started="$(count_lines '\[INFO\] \[Session\] Client started new session')"
removed="$(count_lines '\[INFO\] \[Session\] Client disconnected')"
complaints="$(count_lines '\[\(WARN\|ERROR\)\]')"
spread="$(for log in "$run"/server.*.log; do grep -c '^\[INFO\] \[Session\] Client started' "$log" || true; done |
  sort -n | awk 'NR == 1 {lo = $1} {hi = $1} END {print lo " to " hi}')"

per_session() { calc %.2f "($1) / $sessions"; }
rss_per_session="$(per_session "($idle_rss - $base_rss)")"
loaded_rss_per_session="$(per_session "($loaded_rss - $base_rss)")"
slab_per_session="$(per_session "($peak_slab - $base_slab)")"
idle_slab_per_session="$(per_session "($idle_slab - $base_slab)")"
pages_per_session="$(per_session "($peak_pages - $base_pages) * 4")"
echo "ramp: $sessions logins in $ramp_seconds s, $(calc %.0f "$sessions / $ramp_seconds") a second; servers' CPU $(calc %.1f "1e6 * $ramp_cpu / $sessions") µs a login; sessions a server $spread"
echo "idle: servers' CPU $idle_cpu CPU-s/s ($(calc %.2f "1e6 * $idle_cpu / $sessions / $tick_rate") µs a session-tick)"
echo "once every $period s for $loaded_seconds s: $answered of $asked answered ($skipped turns skipped), round trip p50 $p50 ms (median of the drivers), p99 $p99 ms (highest of the drivers)"
echo "  servers' CPU $loaded_cpu CPU-s/s, drivers' $loaded_driver_cpu CPU-s/s"
echo "  ticks achieved ($measured sessions): median $ticks_median %, 1st percentile $ticks_p1 %, slowest $ticks_min %; $ticks_ok % of sessions at 99 % or more"
echo "memory: servers' RSS $((base_rss / 1024)) MiB before, $((idle_rss / 1024)) MiB idle, $((loaded_rss / 1024)) MiB asked: $rss_per_session KiB a session idle, $loaded_rss_per_session asked"
echo "  drivers' RSS $((driver_rss / 1024)) MiB"
echo "  slab $((base_slab / 1024)) MiB before, $((idle_slab / 1024)) MiB idle, $((peak_slab / 1024)) MiB at the peak: $idle_slab_per_session KiB a session idle, $slab_per_session at the peak (both ends; half a server-side connection)"
echo "  TCP buffers $base_pages pages before, $peak_pages at the peak: $pages_per_session KiB a session"
echo "  MemAvailable $((base_free / 1024)) MiB before, $((idle_free / 1024)) MiB idle, $((least_free / 1024)) MiB at the least; nf_conntrack_count at most $peak_conntrack"
echo "servers' log: $started sessions started, $removed removed, $complaints WARN/ERROR lines"
grep -h '^\[\(WARN\|ERROR\)\]' "$run"/server.*.log | head -5 || true

if [ -n "$csv" ]; then
  [ -s "$csv" ] || echo "date,nproc,sessions,servers,drivers,server_cpus,driver_cpus,settings,period_s,logins_per_s,server_cpu_us_per_login,idle_cpu,loaded_cpu,driver_cpu,asked,answered,skipped,p50_ms,p99_ms,ticks_median_pct,ticks_p1_pct,ticks_min_pct,sessions_ticking_99_pct,rss_kib_per_session,slab_kib_per_session,tcp_kib_per_session,least_free_mib" >"$csv"
  echo "$(date -u +%FT%TZ),$(nproc),$sessions,$servers,$drivers,\"$server_cpus\",\"$driver_cpus\",\"${settings[*]}\",$period,$(calc %.0f "$sessions / $ramp_seconds"),$(calc %.1f "1e6 * $ramp_cpu / $sessions"),$idle_cpu,$loaded_cpu,$loaded_driver_cpu,$asked,$answered,$skipped,$p50,$p99,$ticks_median,$ticks_p1,$ticks_min,$ticks_ok,$rss_per_session,$slab_per_session,$pages_per_session,$((least_free / 1024))" >>"$csv"
fi
[ "$started" -eq "$sessions" ] && [ "$removed" -eq "$started" ] && [ "$answered" -eq "$asked" ] && [ "$complaints" -eq 0 ]
