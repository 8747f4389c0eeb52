"""The fleet with its real components: HAProxy (deploy/haproxy.cfg) in front
of three servers, run by scripts/fleet's Fleet or by scripts/fleet itself as
a person would. Every process runs on loopback and is stopped at the end;
every wait is bounded and ends as soon as what it waits for happens."""

import importlib.machinery
import os
import re
import signal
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


def sessions_by_server(the_fleet):
    """Session id -> server index, from every run's log of every server."""
    owners = {}
    for name in os.listdir(the_fleet.folder):
        match = re.fullmatch(r"server(\d)-run\d+\.log", name)
        if not match:
            continue
        with open(os.path.join(the_fleet.folder, name), encoding="utf-8") as log:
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
        owners = sessions_by_server(the_fleet)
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


class ScriptsFleet(unittest.TestCase):
    """scripts/fleet run as a person runs it, stopped with Ctrl-C (SIGINT)."""

    def test_prints_where_to_connect_serves_and_stops_on_ctrl_c(self):
        environment = {**os.environ, **CREDENTIALS}
        script = subprocess.Popen(
            [sys.executable, os.path.join(SOURCE, "scripts", "fleet"), "--server", SERVER,
             "--free-ports", "--drain-timeout", "2"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=environment)
        try:
            guide = self.read_until(script, "Ctrl-C stops everything.")
            port = int(re.search(r"--port (\d+) map", guide).group(1))
            self.assertNotIn(CREDENTIALS["ACCESS_TOKEN"], guide, "a token it did not make")
            pids = [int(pid) for pid in re.findall(r"server \d: pid (\d+)", guide)]
            self.assertEqual(len(pids), 3)
            client = fleet.Client(port, CREDENTIALS)
            self.assertEqual(len(client.session_id), 36)
            client.snapshot()
            client.close()

            script.send_signal(signal.SIGINT)
            rest = script.communicate(timeout=PATIENCE)[0]
            self.assertEqual(script.returncode, 0, guide + rest)
            self.assertIn("Stopped.", rest)
            for pid in pids:
                self.assertFalse(os.path.exists(f"/proc/{pid}"), f"server pid {pid} still there")
            with self.assertRaises(OSError):
                fleet.Client(port, CREDENTIALS, timeout=5)
        finally:
            if script.poll() is None:
                script.kill()
                script.wait()

    def read_until(self, process, last_line):
        """What `process` prints up to and with `last_line`, within the patience."""
        text = []
        timer = threading.Timer(PATIENCE, process.kill)
        timer.start()
        try:
            for line in process.stdout:
                text.append(line)
                if line.strip() == last_line:
                    return "".join(text)
        finally:
            timer.cancel()
        self.fail("scripts/fleet ended before its guide:\n" + "".join(text))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
