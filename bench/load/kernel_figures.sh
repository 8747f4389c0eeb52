# shellcheck shell=bash
# Kernel memory figures the benchmark scripts sample, sourced by them: the
# kernel's slab (sockets, their inodes, files, epoll entries) in KiB, and the
# pages TCP's buffers hold.
slab_kib() { awk '/^Slab:/ {print $2}' /proc/meminfo; }
tcp_pages() { awk '/^TCP:/ {for (i = 1; i < NF; i++) if ($i == "mem") print $(i + 1)}' /proc/net/sockstat; }
