"""The fleet with its real components: HAProxy (deploy/haproxy.cfg) in front
of three servers, run by scripts/fleet's Fleet or by scripts/fleet itself as
a person would, and with the file's commented frontend that ends TLS. Every process runs on loopback and is stopped at the end;
every wait is bounded and ends as soon as what it waits for happens."""

import importlib.machinery
import json
import os
import re
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.dont_write_bytecode = True
SOURCE = os.environ["KELDANE_SOURCE_DIR"]
SERVER = os.environ["KELDANE_SERVER_PATH"]
fleet = importlib.machinery.SourceFileLoader(
    "fleet", os.path.join(SOURCE, "scripts", "fleet")).load_module()

CREDENTIALS = {"ACCESS_USER": "operator", "ACCESS_TOKEN": "s3cr3t-t0k3"}
PATIENCE = 60  # seconds; far above any wait here on a loaded machine


def sessions_by_server(folder):
    """Session id -> server index, from every run's log of every server in `folder`."""
    owners = {}
    for name in os.listdir(folder):
        match = re.fullmatch(r"server(\d)-run\d+\.log", name)
        if not match:
            continue
        with open(os.path.join(folder, name), encoding="utf-8") as log:
            for line in log:
                started = re.match(r"\[INFO\] \[Session\] Client started new session: (\S+)", line)
                if started:
                    owners[started.group(1)] = int(match.group(1)) - 1
    return owners


class Session:
    """One session a watcher held: its id, when it began and ended (when the
    server closed it, or None), and when each of its snapshots came."""

    def __init__(self, client):
        self.client = client
        self.session_id = client.session_id
        self.began = time.monotonic()
        self.ended = None
        self.snapshots = []


class Watcher(threading.Thread):
    """Holds a session through HAProxy that asks for a snapshot every 200 ms
    until told to stop; when the server closes it, logs in again."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.sessions = [Session(fleet.Client(port, CREDENTIALS))]
        self.failures = []
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.wait(0.2):
            session = self.sessions[-1]
            try:
                session.client.snapshot()
                session.snapshots.append(time.monotonic())
            except OSError:
                session.ended = time.monotonic()
                session.client.close()
                try:
                    self.sessions.append(Session(fleet.Client(self.port, CREDENTIALS)))
                except OSError as error:
                    self.failures.append(repr(error))
                    return
        self.sessions[-1].client.close()


class RollingRestart(unittest.TestCase):
    def test_no_login_fails_and_other_servers_keep_serving(self):
        with tempfile.TemporaryDirectory(prefix="keldane-fleet-test-") as folder:
            the_fleet = fleet.Fleet(SERVER, folder, fleet.FleetPorts.free(), CREDENTIALS,
                                    server_environment={"DRAIN_TIMEOUT": "3"})
            try:
                the_fleet.start()
                self.restart_each_in_turn(the_fleet)
            finally:
                the_fleet.stop()

    def restart_each_in_turn(self, the_fleet):
        port = the_fleet.ports.frontend
        watchers = [Watcher(port) for _ in range(6)]
        logins = fleet.LoginEvery100ms(port, CREDENTIALS)
        for thread in watchers + [logins]:
            thread.start()
        windows = []  # (server index, SIGTERM sent, back in rotation)
        try:
            for index in range(fleet.SERVERS):
                time.sleep(1)
                began = time.monotonic()
                status = the_fleet.restart_server(index)
                windows.append((index, began, time.monotonic()))
                self.assertEqual(status, 0, f"server {index + 1} exit status")
            time.sleep(1)
        finally:
            for thread in watchers + [logins]:
                thread.stopping.set()
            for thread in watchers + [logins]:
                thread.join(PATIENCE)

        self.assertEqual(logins.failures, [], f"of {logins.attempts} logins")
        self.assertGreater(logins.attempts, 50)
        owners = sessions_by_server(the_fleet.folder)
        checked = set()
        for watcher in watchers:
            self.assertEqual(watcher.failures, [])
            for session in watcher.sessions:
                server = owners[session.session_id]
                for index, began, back in windows:
                    if index == server:
                        # Its own server's drain may close it, and only that.
                        if session.ended is not None and began <= session.ended <= back:
                            continue
                    elif session.began < began and (session.ended is None or
                                                    session.ended > back):
                        # Another server restarting: it is served throughout.
                        self.assertTrue([t for t in session.snapshots if began <= t <= back],
                                        f"a session on server {server + 1} got no snapshot "
                                        f"while server {index + 1} restarted")
                        checked.add(index)
                if session.ended is not None:
                    self.assertTrue(any(index == server and began <= session.ended <= back
                                        for index, began, back in windows),
                                    f"a session on server {server + 1} was closed outside its "
                                    "server's restart")
        self.assertEqual(checked, set(range(fleet.SERVERS)),
                         "every restart had sessions on other servers to watch")


def tls_ended_config(text):
    """deploy/haproxy.cfg with its commented frontend that ends TLS uncommented."""
    lines, inside = [], False
    for line in text.split("\n"):
        inside = line.startswith("#frontend keldane_tls") or (inside and line.startswith("#    "))
        lines.append(line[1:] if inside else line)
    return "\n".join(lines)


def make_certificate(folder):
    """A CA and a certificate for 127.0.0.1 signed by it, made with openssl:
    returns the CA's file and one PEM holding the chain and the key."""
    def openssl(*arguments):
        subprocess.run(["openssl", *arguments], cwd=folder, check=True, capture_output=True)
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj", "/CN=fleet-test-ca")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(folder, "ext.cnf"), "w", encoding="utf-8") as ext:
        ext.write("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "ext.cnf", "-out", "server.crt")
    pem = os.path.join(folder, "haproxy.pem")
    with open(pem, "w", encoding="utf-8") as out:
        for name in ["server.crt", "ca.crt", "server.key"]:
            with open(os.path.join(folder, name), encoding="utf-8") as part:
                out.write(part.read())
    return os.path.join(folder, "ca.crt"), pem


class TlsClient(fleet.Client):
    """fleet.Client over TLS, verifying the certificate against `ca_file`."""

    def __init__(self, port, credentials, ca_file):
        context = ssl.create_default_context(cafile=ca_file)
        plain = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.socket = context.wrap_socket(plain, server_hostname="127.0.0.1")
        self.buffer = b""
        login = json.dumps({"Username": credentials["ACCESS_USER"],
                            "Password": credentials["ACCESS_TOKEN"]})
        self.socket.sendall(json.dumps({"Type": 1, "Payload": login}).encode() + b"\n")
        reply = self.read_packet()
        if reply.get("Type") != 5:
            raise ConnectionError(f"login answered with {reply}")
        self.session_id = json.loads(reply["Payload"])["Ticket"]


class TlsEndedAtHaproxy(unittest.TestCase):
    """deploy/haproxy.cfg's other way: HAProxy ends TLS with its own
    certificate and hands the plain bytes to three servers, which need none."""

    def test_sessions_over_tls_reach_every_server(self):
        with tempfile.TemporaryDirectory(prefix="keldane-fleet-tls-test-") as folder:
            ca_file, pem = make_certificate(folder)
            config = os.path.join(folder, "haproxy-tls.cfg")
            with open(fleet.HAPROXY_CONFIG, encoding="utf-8") as original, \
                    open(config, "w", encoding="utf-8") as out:
                out.write(tls_ended_config(original.read()))
            probe = socket.socket()
            probe.bind(("127.0.0.1", 0))
            tls_port = probe.getsockname()[1]
            probe.close()
            the_fleet = fleet.Fleet(SERVER, folder, fleet.FleetPorts.free(), CREDENTIALS,
                                    haproxy_config=config,
                                    haproxy_extra={"KELDANE_TLS_FRONTEND": f"127.0.0.1:{tls_port}",
                                                   "KELDANE_TLS_PEM": pem})
            try:
                the_fleet.start()
                clients = [TlsClient(tls_port, CREDENTIALS, ca_file) for _ in range(6)]
                for client in clients:
                    self.assertEqual(len(client.snapshot()["Trains"]), 2)
                owners = sessions_by_server(the_fleet.folder)
                self.assertEqual({owners[client.session_id] for client in clients},
                                 set(range(fleet.SERVERS)))
                for client in clients:
                    client.close()
                with self.assertRaises(ssl.SSLCertVerificationError):
                    ssl.create_default_context().wrap_socket(
                        socket.create_connection(("127.0.0.1", tls_port), timeout=10),
                        server_hostname="127.0.0.1")
            finally:
                the_fleet.stop()


class ScriptsFleet(unittest.TestCase):
    """scripts/fleet run as a person runs it: a server killed comes back with
    its new pid printed, Ctrl-C (SIGINT) stops everything, and the logs stay."""

    def test_serves_restarts_stops_on_ctrl_c_and_keeps_the_logs(self):
        with tempfile.TemporaryDirectory(prefix="keldane-scripts-fleet-test-") as scratch:
            # The script's folder of logs is made under TMPDIR, so it goes with `scratch`.
            environment = {**os.environ, **CREDENTIALS, "TMPDIR": scratch}
            script = subprocess.Popen(
                [sys.executable, os.path.join(SOURCE, "scripts", "fleet"), "--server", SERVER,
                 "--free-ports", "--drain-timeout", "2"],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=environment)
            try:
                self.serve_restart_and_stop(script)
            finally:
                if script.poll() is None:
                    script.kill()
                    script.wait()

    def serve_restart_and_stop(self, script):
        guide = self.read_until(script, re.escape("Ctrl-C stops everything and keeps the logs."))
        port = int(re.search(r"--port (\d+) map", guide).group(1))
        self.assertNotIn(CREDENTIALS["ACCESS_TOKEN"], guide, "a token it did not make")
        pids = [int(pid) for pid in re.findall(r"server \d: pid (\d+)", guide)]
        self.assertEqual(len(pids), 3)
        client = fleet.Client(port, CREDENTIALS)
        self.assertEqual(len(client.session_id), 36)
        client.snapshot()
        client.close()
        for game_port in [int(p) for p in re.findall(r"game port (\d+)", guide)]:
            # On 127.0.0.1 only: another loopback address of the machine is refused.
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.2", game_port), timeout=5).close()
            socket.create_connection(("127.0.0.1", game_port), timeout=5).close()

        os.kill(pids[0], signal.SIGKILL)
        restart = self.read_until(script, r"server 1: pid \d+, log \S+")
        self.assertIn("server 1 exited with -9; starting it again", restart)
        new_pid = int(re.search(r"server 1: pid (\d+)", restart).group(1))
        self.assertNotIn(new_pid, pids)
        self.assertTrue(os.path.exists(f"/proc/{new_pid}"), "the printed pid runs")
        fleet.Client(port, CREDENTIALS).close()

        script.send_signal(signal.SIGINT)
        rest = script.communicate(timeout=PATIENCE)[0]
        self.assertEqual(script.returncode, 0, guide + restart + rest)
        self.assertIn("Stopped.", rest)
        for pid in pids + [new_pid]:
            self.assertFalse(os.path.exists(f"/proc/{pid}"), f"server pid {pid} still there")
        with self.assertRaises(OSError):
            fleet.Client(port, CREDENTIALS, timeout=5)

        folder = re.search(r"The logs are kept in (\S+)", rest).group(1)
        self.assertIn(f"logs in {folder}", guide)
        logs = sorted(os.listdir(folder))
        for name in ["haproxy.log", "server1-run1.log", "server1-run2.log", "server2-run1.log",
                     "server3-run1.log"]:
            self.assertIn(name, logs)
        # Every run's log is whole: the first run of server 1 up to its death, the second
        # up to its drain's last line.
        with open(os.path.join(folder, "server1-run2.log"), encoding="utf-8") as log:
            self.assertRegex(log.read(), r"\[INFO\] \[Server\] Drain complete after .*; exiting\.")
        self.assertTrue(sessions_by_server(folder), "the logs name the sessions served")

    def read_until(self, process, last_line):
        """What `process` prints up to and with a line that matches the regular
        expression `last_line`, within the patience."""
        text = []
        timer = threading.Timer(PATIENCE, process.kill)
        timer.start()
        try:
            for line in process.stdout:
                text.append(line)
                if re.fullmatch(last_line, line.strip()):
                    return "".join(text)
        finally:
            timer.cancel()
        self.fail("scripts/fleet ended before printing it:\n" + "".join(text))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
