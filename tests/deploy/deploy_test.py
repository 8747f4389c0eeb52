"""Checks the deployment files in deploy/ offline: HAProxy's own check of its
configuration, systemd-analyze's of the unit, and the Kubernetes manifests
parsed and held to what the fleet relies on. Nothing is deployed."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import yaml

SOURCE = os.environ["KELDANE_SOURCE_DIR"]
SERVER = os.environ["KELDANE_SERVER_PATH"]
DEPLOY = os.path.join(SOURCE, "deploy")


def require(program):
    path = shutil.which(program) or shutil.which(program, path="/usr/sbin:/sbin")
    if path is None:
        raise AssertionError(f"{program} is missing: scripts/setup installs it")
    return path


def read(name):
    with open(os.path.join(DEPLOY, name), encoding="utf-8") as file:
        return file.read()


def unit_settings(text):
    """The unit's Key=value lines, each key with the list of its values."""
    settings = {}
    for line in text.splitlines():
        if "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            settings.setdefault(key, []).append(value)
    return settings


def drain_timeout(environment_text):
    match = re.search(r"\bDRAIN_TIMEOUT=(\d+)", environment_text)
    return int(match.group(1)) if match else None


class HaproxyConfig(unittest.TestCase):
    ENVIRONMENT = {
        "KELDANE_FRONTEND": "127.0.0.1:1",
        "KELDANE_SERVER_1": "127.0.0.1:2",
        "KELDANE_SERVER_2": "127.0.0.1:3",
        "KELDANE_SERVER_3": "127.0.0.1:4",
        "KELDANE_METRICS_1": "5",
        "KELDANE_METRICS_2": "6",
        "KELDANE_METRICS_3": "7",
        "KELDANE_STATS": "127.0.0.1:8",
    }

    def test_haproxy_accepts_it(self):
        result = subprocess.run(
            [require("haproxy"), "-c", "-f", os.path.join(DEPLOY, "haproxy.cfg")],
            env={**os.environ, **self.ENVIRONMENT}, capture_output=True, text=True, check=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_passes_tcp_with_proxy_v2_to_servers_checked_on_readyz(self):
        text = read("haproxy.cfg")
        self.assertRegex(text, r"(?m)^\s*mode tcp$")
        self.assertRegex(text, r"(?m)^\s*default-server .*\bsend-proxy-v2\b.*\bcheck\b")
        self.assertRegex(text, r"(?m)^\s*http-check send meth GET uri /readyz\b")
        self.assertRegex(text, r"(?m)^\s*http-check expect status 200$")
        servers = re.findall(r'(?m)^\s*server \S+ "\$\{KELDANE_SERVER_\d\}" port "\$\{KELDANE_METRICS_\d\}"$',
                             text)
        self.assertEqual(len(servers), 3)
        self.assertNotRegex(text, r"check-send-proxy", "the metrics port takes no PROXY header")


class SystemdUnit(unittest.TestCase):
    def test_systemd_analyze_verifies_it(self):
        # verify wants the program to exist: the unit is checked as written,
        # with the built server in place of the installed one.
        text = read("keldane.service").replace("/usr/local/bin/keldane-server", SERVER)
        with tempfile.TemporaryDirectory() as folder:
            unit = os.path.join(folder, "keldane.service")
            with open(unit, "w", encoding="utf-8") as file:
                file.write(text)
            result = subprocess.run([require("systemd-analyze"), "verify", unit],
                                    capture_output=True, text=True, check=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stderr, "")

    def test_hardening_and_stop(self):
        settings = unit_settings(read("keldane.service"))
        for key, value in [("DynamicUser", "yes"), ("NoNewPrivileges", "yes"),
                           ("ProtectSystem", "strict"), ("PrivateTmp", "yes"),
                           ("Restart", "on-failure"), ("KillSignal", "SIGTERM")]:
            self.assertEqual(settings.get(key), [value], key)
        self.assertGreaterEqual(int(settings["LimitNOFILE"][0]), 1024)
        drain = drain_timeout(" ".join(settings["Environment"]))
        self.assertEqual(drain, 25)
        self.assertGreater(int(settings["TimeoutStopSec"][0]), drain)


class KubernetesManifests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.documents = {}
        folder = os.path.join(DEPLOY, "kubernetes")
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), encoding="utf-8") as file:
                for document in yaml.safe_load_all(file):
                    cls.documents[document["kind"]] = document

    def container(self):
        return self.documents["Deployment"]["spec"]["template"]["spec"]["containers"][0]

    def environment(self):
        return {entry["name"]: entry for entry in self.container()["env"]}

    def test_has_the_three_objects(self):
        self.assertEqual(set(self.documents), {"Deployment", "Service", "PodDisruptionBudget"})

    def test_selectors_match_the_pods(self):
        labels = self.documents["Deployment"]["spec"]["template"]["metadata"]["labels"]
        for kind, selector in [
                ("Deployment", self.documents["Deployment"]["spec"]["selector"]["matchLabels"]),
                ("Service", self.documents["Service"]["spec"]["selector"]),
                ("PodDisruptionBudget",
                 self.documents["PodDisruptionBudget"]["spec"]["selector"]["matchLabels"])]:
            self.assertTrue(selector.items() <= labels.items(), kind)

    def test_probes_use_the_metrics_port(self):
        container = self.container()
        ports = {port["name"]: port["containerPort"] for port in container["ports"]}
        environment = self.environment()
        self.assertEqual(str(ports["metrics"]), environment["METRICS_PORT"]["value"])
        self.assertEqual(str(ports["game"]), environment["PORT"]["value"])
        self.assertEqual(container["readinessProbe"]["httpGet"], {"path": "/readyz", "port": "metrics"})
        self.assertEqual(container["livenessProbe"]["httpGet"], {"path": "/healthz", "port": "metrics"})
        # The kubelet probes the pod's address, not its loopback.
        self.assertEqual(environment["METRICS_ADDRESS"]["value"], "0.0.0.0")

    def test_drain_ends_within_the_grace_period(self):
        spec = self.documents["Deployment"]["spec"]["template"]["spec"]
        drain = int(self.environment()["DRAIN_TIMEOUT"]["value"])
        self.assertGreater(spec["terminationGracePeriodSeconds"], drain)

    def test_runs_unprivileged_on_a_read_only_root(self):
        pod = self.documents["Deployment"]["spec"]["template"]["spec"]
        container = self.container()
        self.assertTrue(pod["securityContext"]["runAsNonRoot"])
        self.assertNotEqual(pod["securityContext"]["runAsUser"], 0)
        self.assertTrue(container["securityContext"]["readOnlyRootFilesystem"])
        self.assertFalse(container["securityContext"]["allowPrivilegeEscalation"])
        self.assertEqual(container["securityContext"]["capabilities"]["drop"], ["ALL"])
        self.assertIn("requests", container["resources"])
        self.assertIn("memory", container["resources"]["limits"])

    def test_credentials_come_from_a_secret(self):
        environment = self.environment()
        for name in ["ACCESS_USER", "ACCESS_TOKEN"]:
            self.assertNotIn("value", environment[name], name)
            self.assertEqual(environment[name]["valueFrom"]["secretKeyRef"]["name"],
                             "keldane-credentials")

    def test_prometheus_scrapes_the_metrics_port(self):
        annotations = self.documents["Deployment"]["spec"]["template"]["metadata"]["annotations"]
        self.assertEqual(annotations["prometheus.io/scrape"], "true")
        self.assertEqual(annotations["prometheus.io/port"],
                         self.environment()["METRICS_PORT"]["value"])
        self.assertEqual(annotations["prometheus.io/path"], "/metrics")

    def test_service_is_a_load_balancer_of_the_game_port(self):
        spec = self.documents["Service"]["spec"]
        self.assertEqual(spec["type"], "LoadBalancer")
        self.assertEqual([(p["port"], p["targetPort"], p["protocol"]) for p in spec["ports"]],
                         [(1337, "game", "TCP")])

    def test_disruptions_take_one_pod_at_a_time(self):
        self.assertEqual(self.documents["PodDisruptionBudget"]["spec"]["maxUnavailable"], 1)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
