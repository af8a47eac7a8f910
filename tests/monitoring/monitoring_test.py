#!/usr/bin/python3
"""The metrics files as a monitoring system reads them.

The real program runs against the simulated box and cluster (vantor-simbox on
127.0.0.1) and writes its metrics files; then:

  node_exporter   two box runs' files in one textfile folder, served by a real
                  node_exporter (textfile collector only, loopback port):
                  every series of both files is in its scrape, with its value,
                  and neither its log nor its own series tell of a problem.
  cluster_box     a full cluster run and a --box run of the same cluster hold
                  the same series for the boxes both checked.
  rules           the shipped alert rules over what the program wrote (two box
                  runs and a cluster run, as one node_exporter serves them):
                  `promtool test rules` shows one box alert per bad box, down
                  or degraded, each listing the box's failed checks.

Each file must also pass `promtool check metrics` without a word.

  /usr/bin/python3 tests/monitoring/monitoring_test.py --diag build/vantor-diag \\
      --simbox build/vantor-simbox {node_exporter|cluster_box|rules}

Needs Debian's prometheus (promtool) and prometheus-node-exporter, installed
by scripts/setup with their services never started; without them the test
says so on one line and ends with status 77 (skipped).
"""
import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

PROMTOOL = "/usr/bin/promtool"
RULES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging", "prometheus",
                     "vantor-diag.rules.yml")
NODE_EXPORTER = "/usr/bin/prometheus-node-exporter"
SKIPPED = 77

# --------------------------------------------------------------- the peers

HEALTHY_ROUTES = [
    {"server": "*", "path": "/", "status": 404, "body": "not here"},
    {"server": "http7", "path": "/box/detect/check", "json": {"ret": 0}},
    {"server": "http8", "path": "/box/detect/check", "status": 503},
    {"server": "https7", "path": "/box/detect/check_service", "query": "service=media_mixer",
     "json": {"ret": -1, "sqlStatus": True}},
    {"server": "https7", "path": "/box/detect/check_service", "json": {"ret": 0}},
    {"server": "http7", "path": "/box/detect/service_all_port",
     "json": {"box_lapis_port": 8080, "udp_port": "${num:port:udp}", "web_port": 443,
              "websocket_port": 8443, "binary_port": 9000}},
    {"server": "https7", "path": "/box/detect/detect_service_port_all",
     "json": {"ret": 0,
              "udp_port": {"port": "10000", "listen_status": True},
              "web_port": {"port": "443", "listen_status": True},
              "binary_port": {"port": 9000, "listen_status": False},
              "websocket_port": {"port": "8443", "listen_status": True},
              "box_lapis_port": {"port": "8080", "listen_status": True}}},
    {"server": "https7", "path": "/box/detect/get_network_addr",
     "json": {"ret": 0, "data": {"/box/base/ip": ["127.0.0.1"]}}},
    {"server": "https7", "path": "/sdkapi/v2/app/get_token", "json": {"token": "tok-monitoring"}},
    {"server": "https7", "path": "/sdk/config/serverinfo", "header": {"User-Agent": "SDK"},
     "json": {"room_server": {"protocol": "binary", "uri": "127.0.0.1:${port:bin}/"}}},
    {"server": "https7", "path": "/sdk/config/serverinfo",
     "json": {"room_server": {"protocol": "wss", "uri": "localhost:${port:wss}/ws"}}},
]

# Two boxes: box 07 answers (one service down, one port not listening), box
# 08's REST API is down, so its services are planned but not reached.
BOXES = {
    "servers": [
        {"name": "http7", "kind": "http"}, {"name": "https7", "kind": "https", "cert": "good"},
        {"name": "http8", "kind": "http"}, {"name": "https8", "kind": "https", "cert": "good"},
        {"name": "wss", "kind": "wss", "cert": "good", "mode": "echo"},
        {"name": "bin", "kind": "binary", "mode": "echo"},
        {"name": "udp", "kind": "udp", "mode": "echo"},
    ],
    "routes": HEALTHY_ROUTES,
}

# Three boxes, the middle one offline and unreachable.
CLUSTER = {
    "servers": [{"name": "https", "kind": "https", "cert": "good"}, {"name": "http", "kind": "http"}],
    "routes": [
        {"server": "*", "path": "/sdkapi/v2/app/get_session_id", "json": {"ret": 0, "session_id": "sess-monitoring"}},
        {"server": "*", "path": "/cluster/box/get",
         "json": {"ret": 0, "data": [{"name": "B1", "status": 1, "online_status": 1},
                                     {"name": "B2", "status": 1, "online_status": 0},
                                     {"name": "B3", "status": 1, "online_status": 1}]}},
        {"server": "*", "path": "/cluster/box/get_config", "query_contains": "box_code=B2",
         "json": {"ret": 0, "data": {"/box/base/domain_name_inner": "127.0.0.1", "/box/base/http_port": "1"}}},
        {"server": "*", "path": "/cluster/box/get_config",
         "json": {"ret": 0, "data": {"/box/base/domain_name_inner": "127.0.0.1",
                                     "/box/base/http_port": "${port:http}"}}},
        {"server": "http", "path": "/box/detect/check_service", "query": "service=sip", "json": {"ret": 1}},
        {"server": "http", "path": "/box/detect/check_service", "json": {"ret": 0}},
        {"server": "*", "path": "/", "body": "box"},
    ],
}


class Simbox:
    def __init__(self, simbox, scenario, folder):
        path = os.path.join(folder, "scenario.json")
        with open(path, "w") as f:
            json.dump(scenario, f)
        self.proc = subprocess.Popen([simbox, "--scenario", path, "--workdir", os.path.join(folder, "simbox"),
                                      "--lifetime", "120"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        os.makedirs(os.path.join(folder, "simbox"), exist_ok=True)
        line = self.proc.stdout.readline()
        if not line:
            self.stop()
            raise SystemExit("vantor-simbox gave no ready line: " + self.proc.stderr.read())
        ready = json.loads(line)
        self.ports = ready["ports"]
        self.ca = ready["ca"]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def environment(ca, folder):
    env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "https_proxy", "no_proxy", "all_proxy")}
    empty = os.path.join(folder, "no-certs")
    os.makedirs(empty, exist_ok=True)
    env.update(SSL_CERT_FILE=ca, SSL_CERT_DIR=empty)
    return env


def run_diag(diag, folder, env, config, args):
    path = os.path.join(folder, config["name"])
    with open(path, "w") as f:
        json.dump(config["text"], f)
    run = subprocess.run([diag, "--config", path, "--no-wait", "--timeout", "60"] + args, cwd=folder, env=env,
                         capture_output=True, text=True, timeout=90)
    if run.returncode not in (0, 2):
        raise AssertionError("vantor-diag %s ended with %d\n%s%s" % (" ".join(args), run.returncode, run.stdout,
                                                                    run.stderr))


# --------------------------------------------------------------- the text format

SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{(.*)\})? (\S+)( -?\d+)?$')
LABEL = re.compile(r'\s*([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"\s*(,|$)')


def samples(text):
    """{(name, ((label, value), ...) sorted): value} of every sample line."""
    out = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        m = SAMPLE.match(line)
        if not m:
            raise AssertionError("not a sample line: %r" % line)
        labels, rest = [], m.group(3) or ""
        while rest:
            lm = LABEL.match(rest)
            if not lm:
                raise AssertionError("bad labels in %r" % line)
            value = re.sub(r'\\(.)', lambda e: "\n" if e.group(1) == "n" else e.group(1), lm.group(2))
            labels.append((lm.group(1), value))
            rest = rest[lm.end():]
        key = (m.group(1), tuple(sorted(labels)))
        if key in out:
            raise AssertionError("a sample twice: %r" % line)
        out[key] = float(m.group(4))
    return out


def promtool_complaint(path):
    with open(path) as f:
        run = subprocess.run([PROMTOOL, "check", "metrics"], stdin=f, capture_output=True, text=True, timeout=60)
    if run.returncode == 0 and not run.stdout and not run.stderr:
        return None
    return "promtool check metrics %s (status %d):\n%s%s" % (path, run.returncode, run.stdout, run.stderr)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# --------------------------------------------------------------- the tests

def node_exporter(diag, simbox_bin, folder):
    for tool in (PROMTOOL, NODE_EXPORTER):
        if not os.access(tool, os.X_OK):
            print("SKIPPED: no %s (scripts/setup installs Debian's prometheus and prometheus-node-exporter)" % tool)
            return SKIPPED
    box = Simbox(simbox_bin, BOXES, folder)
    try:
        env = environment(box.ca, folder)
        textfile = os.path.join(folder, "textfile")
        os.makedirs(textfile)
        for code, http, https in (("07", "http7", "https7"), ("08", "http8", "https8")):
            config = {"name": "box-%s.json" % code, "text": {
                "HttpHost": "http://127.0.0.1:%d" % box.ports[http],
                "HttpsHost": "https://localhost:%d" % box.ports[https],
                "TestType": "ALL", "Echo": True, "IsCertified": False}}
            run_diag(diag, folder, env, config, ["--metrics", os.path.join(textfile, "box-%s.prom" % code),
                                                 "--metrics-label", "site=north"])
    finally:
        box.stop()

    files = {}
    problems = []
    for name in sorted(os.listdir(textfile)):
        path = os.path.join(textfile, name)
        with open(path) as f:
            files[name] = samples(f.read())
        complaint = promtool_complaint(path)
        if complaint:
            problems.append(complaint)
    # the two runs are told apart by their identity alone
    identities = {dict(k[1]).get("vantor") for s in files.values() for k in s}
    if len(identities) != 2:
        problems.append("expected two identities, found %r" % identities)
    shared = set(files["box-07.prom"]) & set(files["box-08.prom"])
    if shared:
        problems.append("series in both files: %r" % sorted(shared)[:5])

    log_path = os.path.join(folder, "node_exporter.log")
    scraped, log = None, ""
    for attempt in range(3):  # the port chosen may be taken in between
        port = free_port()
        with open(log_path, "w") as log_file:
            exporter = subprocess.Popen(
                [NODE_EXPORTER, "--collector.disable-defaults", "--collector.textfile",
                 "--collector.textfile.directory=" + textfile, "--web.listen-address=127.0.0.1:%d" % port],
                stdout=log_file, stderr=subprocess.STDOUT)
            try:
                for _ in range(100):
                    if exporter.poll() is not None:
                        break
                    try:
                        with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % port, timeout=5) as rsp:
                            status, scraped = rsp.status, rsp.read().decode()
                        break
                    except OSError:
                        time.sleep(0.1)
            finally:
                exporter.terminate()
                try:
                    exporter.wait(10)
                except subprocess.TimeoutExpired:
                    exporter.kill()
                    exporter.wait()
        with open(log_path) as f:
            log = f.read()
        if scraped is not None:
            break
    if scraped is None:
        raise AssertionError("node_exporter never answered\n" + log)
    if status != 200:
        problems.append("the scrape answered %d" % status)
    for line in log.splitlines():
        if "running as root" in line:  # a test machine's own matter
            continue
        if "level=error" in line or "collected before" in line or "level=warn" in line:
            problems.append("node_exporter: " + line)
    served = samples(scraped)
    if served.get(("node_textfile_scrape_error", ())) != 0.0:
        problems.append("node_textfile_scrape_error is %r" % served.get(("node_textfile_scrape_error", ())))
    missing = 0
    for name, series in files.items():
        for key, value in series.items():
            if served.get(key) != value:
                missing += 1
                if missing <= 10:
                    problems.append("%s: %s%r %r served as %r" % (name, key[0], dict(key[1]), value, served.get(key)))
    if missing > 10:
        problems.append("... and %d more series not served as written" % (missing - 10))
    total = sum(len(s) for s in files.values())
    if problems:
        raise AssertionError("\n".join(problems))
    print("node_exporter served all %d series of %d files" % (total, len(files)))
    return 0


def cluster_box(diag, simbox_bin, folder):
    cluster = Simbox(simbox_bin, CLUSTER, folder)
    try:
        env = environment(cluster.ca, folder)
        config = {"name": "cluster.json", "text": {"IsCluster": True,
                                                   "HttpsHost": "https://localhost:%d" % cluster.ports["https"]}}
        run_diag(diag, folder, env, config, ["--metrics", "full.prom"])
        run_diag(diag, folder, env, config, ["--metrics", "some.prom", "--box", "B3", "--box", "B2"])
    finally:
        cluster.stop()
    problems = []
    read = {}
    for name in ("full.prom", "some.prom"):
        path = os.path.join(folder, name)
        if os.access(PROMTOOL, os.X_OK):
            complaint = promtool_complaint(path)
            if complaint:
                problems.append(complaint)
        else:
            print("no %s: the files are not checked by promtool here" % PROMTOOL)
        with open(path) as f:
            read[name] = samples(f.read())

    def of_boxes(series):
        return {k: v for k, v in series.items() if dict(k[1]).get("box") in ("B2", "B3")}

    full, some = of_boxes(read["full.prom"]), of_boxes(read["some.prom"])
    if not full:
        problems.append("the full run has no series of B2 and B3")
    for key in sorted(set(full) | set(some)):
        if key not in some:
            problems.append("only in the full run: %s%r" % (key[0], dict(key[1])))
        elif key not in full:
            problems.append("only in the --box run: %s%r" % (key[0], dict(key[1])))
        elif key[0] != "vantor_check_duration_seconds" and full[key] != some[key]:
            problems.append("%s%r: %r in the full run, %r in the --box run" % (key[0], dict(key[1]), full[key],
                                                                               some[key]))
    # B1 was not selected: the --box run has its row in the box list and what
    # the list says of it (registered, online), but no check and no verdict
    b1 = [k for k in read["some.prom"] if dict(k[1]).get("box") == "B1" and dict(k[1]).get("section") != "boxes"
          and k[0] not in ("vantor_box_registered", "vantor_box_online")]
    if b1:
        problems.append("series of the unselected B1 in the --box run: %r" % b1[:3])
    if problems:
        raise AssertionError("\n".join(problems))
    print("B2 and B3: the same %d series in both runs" % len(full))
    return 0


def series_text(name, labels):
    """A sample as promtool's input series: the labels the scrape keeps (an
    empty value is no label), with the scrape's job and instance."""
    kept = dict((k, v) for k, v in labels if v != "")
    kept.update(job="node", instance="host1:9100")
    inside = ",".join('%s="%s"' % (k, v.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n"))
                      for k, v in sorted(kept.items()))
    return "%s{%s}" % (name, inside)


def rules(diag, simbox_bin, folder):
    if not os.access(PROMTOOL, os.X_OK):
        print("SKIPPED: no %s (scripts/setup installs Debian's prometheus)" % PROMTOOL)
        return SKIPPED
    files = {}
    box = Simbox(simbox_bin, BOXES, folder)
    try:
        env = environment(box.ca, folder)
        for code, http, https in (("07", "http7", "https7"), ("08", "http8", "https8")):
            config = {"name": "box-%s.json" % code, "text": {
                "HttpHost": "http://127.0.0.1:%d" % box.ports[http],
                "HttpsHost": "https://localhost:%d" % box.ports[https],
                "TestType": "ALL", "Echo": True, "IsCertified": False}}
            run_diag(diag, folder, env, config, ["--metrics", "box-%s.prom" % code])
            files[code] = "localhost:%d" % box.ports[https]
    finally:
        box.stop()
    cluster = Simbox(simbox_bin, CLUSTER, folder)
    try:
        env = environment(cluster.ca, folder)
        config = {"name": "cluster.json", "text": {"IsCluster": True,
                                                   "HttpsHost": "https://localhost:%d" % cluster.ports["https"]}}
        run_diag(diag, folder, env, config, ["--metrics", "cluster.prom"])
        files["cluster"] = "localhost:%d" % cluster.ports["https"]
    finally:
        cluster.stop()

    # Each file's samples held for 20 minutes, as runs every 5 minutes that
    # find the same would keep them.
    series = []
    for name in ("box-07.prom", "box-08.prom", "cluster.prom"):
        with open(os.path.join(folder, name)) as f:
            for (metric, labels), value in samples(f.read()).items():
                series.append({"series": series_text(metric, labels), "values": "%rx20" % value})

    def alert(severity, vantor, box, summary, failed):
        labels = {"severity": severity, "vantor": vantor, "job": "node", "instance": "host1:9100"}
        if box:
            labels["box"] = box
        return {"exp_labels": labels, "exp_annotations": {"summary": summary, "description": "failed checks: " + failed}}

    b7, b8, c = files["07"], files["08"], files["cluster"]
    # What the scenarios make fail: box 07 one service down and one port not
    # listening; box 08 its REST API (503); in the cluster, B2 offline with
    # its hosts and probes refused, B1 and B3 with their inner https host
    # and binary address refused and no UDP address.
    near = "binary (inner): refused, https host (inner): refused, udp: not-found"
    test = {
        "rule_files": [os.path.abspath(RULES)],
        "evaluation_interval": "1m",
        "tests": [{
            "name": "the program's own files",
            "interval": "1m",
            "input_series": series,
            "alert_rule_test": [
                {"alertname": "VantorBoxDown", "eval_time": "15m", "exp_alerts": [
                    alert("critical", b8, None, "vantor box %s is down" % b8, "rest api: bad-answer"),
                    alert("critical", c, "B2", "vantor box B2 is down",
                          "B2: offline, binary (inner): refused, http host (inner): refused, "
                          "https host (inner): refused, udp: not-found"),
                ]},
                {"alertname": "VantorBoxDegraded", "eval_time": "15m", "exp_alerts": [
                    alert("warning", b7, None, "vantor box %s is degraded: some of its checks fail" % b7,
                          "binary_port: not-listening, media_mixer: down"),
                    alert("warning", c, "B1", "vantor box B1 is degraded: some of its checks fail", near),
                    alert("warning", c, "B3", "vantor box B3 is degraded: some of its checks fail", near),
                ]},
                # pending before two runs have seen them
                {"alertname": "VantorBoxDown", "eval_time": "5m", "exp_alerts": []},
                {"alertname": "VantorBoxDegraded", "eval_time": "5m", "exp_alerts": []},
            ],
        }],
    }
    path = os.path.join(folder, "rules.test.yml")
    with open(path, "w") as f:
        json.dump(test, f, indent=1)  # YAML reads JSON
    run = subprocess.run([PROMTOOL, "test", "rules", path], capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        raise AssertionError("promtool test rules (status %d):\n%s%s" % (run.returncode, run.stdout, run.stderr))
    print("the rules over the program's %d series: one alert per bad box, each with its failed checks" % len(series))
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--diag", required=True)
    parser.add_argument("--simbox", required=True)
    parser.add_argument("test", choices=("node_exporter", "cluster_box", "rules"))
    a = parser.parse_args()
    test = {"node_exporter": node_exporter, "cluster_box": cluster_box, "rules": rules}[a.test]
    folder = tempfile.mkdtemp(prefix="vantor-monitoring-")
    try:
        status = test(os.path.abspath(a.diag), os.path.abspath(a.simbox), folder)
    except AssertionError as e:
        print("FAILED: %s\n(files kept in %s)" % (e, folder))
        return 1
    shutil.rmtree(folder, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
