#!/usr/bin/env bash
# The container image, tested without starting a container (a machine may
# refuse the container runtime its resource limits): scripts/image packs the
# static preset's binaries, which scripts/test builds before the tests (this
# test builds nothing), into it, its file system is mounted, and the server is started from that tree as the
# image's unprivileged user with chroot, then probed by the image's own client.
# Exits 77 (skipped) when podman is absent.
#
# Usage: image_test.sh SOURCE_DIR
set -euo pipefail

source_dir="$1"
tag="localhost/keldane-image-test:$$"  # one per run, so that runs side by side do not meet
user=operator
token=s3cr3t-t0k3

if ! command -v podman >/dev/null; then
  echo "SKIPPED: podman is not installed (scripts/setup installs it); the image is not tested"
  exit 77
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: mounting an image and chroot need root; the image is not tested"
  exit 77
fi
for binary in src/server/keldane-server tools/keldane-client; do
  if [ ! -x "$source_dir/build/static/$binary" ]; then
    echo "SKIPPED: build/static/$binary is not built (scripts/test builds the static preset); the image is not tested"
    exit 77
  fi
done

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

server_pid=""
mount=""
log="$(mktemp)"
cleanup() {
  rm -f "$log"
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  if [ -n "$mount" ]; then podman image unmount "$tag" >/dev/null || true; fi
  podman rmi --force "$tag" >/dev/null 2>&1 || true
}
trap cleanup EXIT

"$source_dir/scripts/image" --built "$tag"
mount="$(podman image mount "$tag")"

# The two binaries and nothing else.
contents="$(cd "$mount" && find . -mindepth 1 | sort | tr '\n' ' ')"
[ "$contents" = "./keldane-client ./keldane-server " ] || fail "the image holds: $contents"

config="$(podman image inspect --format \
  '{{.Config.User}} {{json .Config.ExposedPorts}} {{json .Config.Healthcheck.Test}} {{json .Config.Entrypoint}}' \
  "$tag")"
expected='65534:65534 {"1337/tcp":{},"8080/tcp":{}} ["CMD","/keldane-client","probe"] ["/keldane-server"]'
[ "$config" = "$expected" ] || fail "image configuration: $config"

# env -i leaves no PATH to find chroot by.
chroot="$(command -v chroot)"

# Runs a program of the image as the image's user, with only the variables
# given before it in its environment, in the tree $root (the mounted image
# unless set).
in_image() {
  local variables=()
  while [[ "$1" == *=* ]]; do
    variables+=("$1")
    shift
  done
  env -i "${variables[@]}" "$chroot" --userspec=65534:65534 "${root:-$mount}" "$@"
}

# Runs the probe, in_image's arguments, as the health check runs it, until
# it passes or the server $server_pid has exited (20 s at most); leaves what
# it said in $probe, empty when it never passed.
probe_until_up() {
  probe=""
  for _ in $(seq 1 100); do
    if probe="$(in_image "$@" 2>&1)"; then return 0; fi
    probe=""
    kill -0 "$server_pid" 2>/dev/null || return 0
    sleep 0.2
  done
}

# A loopback port for the server comes from free_port. Should something take
# it all the same before the server binds it, the server says so, and another
# port is tried.
source "$(dirname "$0")/free_port.sh"

probe=""
for _ in $(seq 1 5); do
  port="$(free_port)"
  # Started directly, not through in_image, so that $! is the server itself.
  env -i PORT="$port" ACCESS_USER="$user" ACCESS_TOKEN="$token" \
    "$chroot" --userspec=65534:65534 "$mount" /keldane-server >"$log" &
  server_pid=$!

  probe_until_up ACCESS_USER="$user" ACCESS_TOKEN="$token" /keldane-client --port "$port" probe
  if [ -n "$probe" ] || kill -0 "$server_pid" 2>/dev/null ||
    ! grep -q "Address already in use" "$log"; then
    break
  fi
  server_pid=""  # it exited: the port was taken after all
done
[[ "$probe" == "ok: logged in and got a snapshot of 2 trains and 12 switches in "* ]] ||
  fail "the probe did not pass; server log: $(cat "$log")"

grep -q '^\[INFO\] Keldane Control Server v3.0$' "$log" || fail "no banner in: $(cat "$log")"
grep -q "^Uid:[[:space:]]65534[[:space:]]" "/proc/$server_pid/status" ||
  fail "the server does not run as user 65534"

# A wrong token: the probe fails with status 4 and says why on one line.
status=0
refused="$(in_image ACCESS_USER="$user" ACCESS_TOKEN=wrong-token \
  /keldane-client --port "$port" probe 2>&1)" || status=$?
[ "$status" -eq 4 ] || fail "a refused probe exited with $status: $refused"
[[ "$refused" == "keldane-client: login refused:"* ]] || fail "a refused probe said: $refused"

# TLS inside the image: its two binaries, copied from the mounted image into
# a root of their own beside a certificate the test makes, speak TLS with
# OpenSSL linked in, and the client finds its CA through SSL_CERT_FILE.
kill "$server_pid" 2>/dev/null || true
server_pid=""
tls_root="$(mktemp -d)"
cleanup_tls() {
  rm -rf "$tls_root"
  cleanup
}
trap cleanup_tls EXIT
chmod 755 "$tls_root"
cp "$mount/keldane-server" "$mount/keldane-client" "$tls_root/"
mkdir -m 755 "$tls_root/tls"
(
  cd "$tls_root/tls"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key \
    -out ca.crt -days 2 -subj /CN=image-test-ca 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key \
    -out server.csr -subj /CN=localhost 2>/dev/null
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >ext.cnf
  openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
    -extfile ext.cnf -out server.crt 2>/dev/null
  rm ca.key server.csr ext.cnf
  chmod 644 ca.crt server.crt
  chown 65534 server.key
  chmod 600 server.key
)
tls_port="$(free_port)"
port="$(free_port)"
env -i PORT="$port" TLS_PORT="$tls_port" TLS_CERT_FILE=/tls/server.crt \
  TLS_KEY_FILE=/tls/server.key ACCESS_USER="$user" ACCESS_TOKEN="$token" \
  "$chroot" --userspec=65534:65534 "$tls_root" /keldane-server >"$log" &
server_pid=$!
root="$tls_root" probe_until_up SSL_CERT_FILE=/tls/ca.crt ACCESS_USER="$user" \
  ACCESS_TOKEN="$token" /keldane-client --tls --port "$tls_port" probe
[[ "$probe" == "ok: logged in and got a snapshot of 2 trains and 12 switches in "* ]] ||
  fail "the probe over TLS did not pass; server log: $(cat "$log")"

echo "The image holds only the two binaries, runs as 65534, its probe passes, and so does one over TLS."
