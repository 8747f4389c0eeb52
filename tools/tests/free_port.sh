# Sourced by the shell tests: free_port prints a loopback port that nothing
# listens on, below the range the kernel takes the ports of outgoing
# connections from (so no client of a test running beside this one holds it;
# one holding it would keep the server from binding it). The caller defines
# fail, called when no such port turns up.
ephemeral_low="$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range)"
if [ "$ephemeral_low" -gt 11000 ]; then
  free_port_first=10000 free_port_span=$((ephemeral_low - 10000))
else
  free_port_first=20000 free_port_span=40000
fi

free_port() {
  local candidate
  for _ in $(seq 1 20); do
    candidate=$((free_port_first + (RANDOM * 32768 + RANDOM) % free_port_span))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
      echo "$candidate"
      return
    fi
  done
  fail "no free loopback port"
}
