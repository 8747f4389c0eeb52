#!/usr/bin/env bash
# Kernel memory of N logged-in sessions: samples the kernel's slab (the
# sockets, their inodes, files and epoll entries) and its TCP buffer pages
# every half second while keldane-load holds N sessions, and prints the peak
# rise over the sessions. Both ends of each connection live in this kernel on
# loopback, so a server-side connection is half of it. Other work on the
# machine moves the slab too: run it on a quiet machine.
#
# Usage: bench/load/kernel_memory.sh [SESSIONS]   (19000 unless given)
# Builds nothing: run `cmake --build --preset bench --target keldane-load` first.
set -euo pipefail
cd "$(dirname "$0")/../.."

sessions="${1:-19000}"
load=build/bench/bench/keldane-load
[ -x "$load" ] || { echo "no $load: build the bench preset first" >&2; exit 2; }

# shellcheck source=bench/load/kernel_figures.sh
. bench/load/kernel_figures.sh

base_slab="$(slab_kib)"
base_pages="$(tcp_pages)"
output="$(mktemp -d)"
trap 'rm -rf "$output"' EXIT
"$load" --sessions "$sessions" --csv "$output/load.csv" --svg "$output/load.svg" >"$output/load.out" 2>&1 &
pid=$!
peak_slab="$base_slab"
peak_pages="$base_pages"
# keldane-load ends by itself; 7,200 samples bound the loop at an hour.
for _ in $(seq 1 7200); do
  kill -0 "$pid" 2>/dev/null || break
  slab="$(slab_kib)"
  pages="$(tcp_pages)"
  [ "$slab" -gt "$peak_slab" ] && peak_slab="$slab"
  [ "$pages" -gt "$peak_pages" ] && peak_pages="$pages"
  sleep 0.5
done
wait "$pid" || { cat "$output/load.out"; exit 1; }

rise=$((peak_slab - base_slab))
echo "slab: $base_slab KiB before, $peak_slab KiB at the peak: $rise KiB over $sessions sessions"
echo "TCP buffers: $base_pages pages before, $peak_pages at the peak"
awk -v rise="$rise" -v n="$sessions" \
  'BEGIN { printf "kernel slab per server-side connection: %.2f KiB\n", rise / n / 2 }'
