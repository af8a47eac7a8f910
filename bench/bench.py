#!/usr/bin/env python3
"""Wall time and peak memory of vantor-diag runs against vantor-simbox on loopback.

  bench/bench.py box [--runs N]            full box report (TestType ALL), healthy box
  bench/bench.py cluster BOXES [--runs N]  cluster report over BOXES answering boxes
  --wrap "valgrind --log-file=F ..."       run vantor-diag under another program

Each run starts the simulated peers, writes config/config.json into a fresh
folder, starts vantor-diag there, times it from start to its last report
line, reads its peak resident memory (VmHWM) while it waits for Ctrl+C, and
then interrupts it. Prints one JSON line per run and a median summary.
"""
import argparse, json, os, shutil, signal, statistics, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("VANTOR_BUILD", os.path.join(ROOT, "build"))
DIAG = os.path.join(BUILD, "vantor-diag")
SIMBOX = os.path.join(BUILD, "vantor-simbox")


def cluster_scenario(boxes):
    config = {
        "/box/base/domain_name_inner": "127.0.0.1", "/box/base/http_port": "${port:http}",
        "/box/base/https_port": "${port:https}", "/box/base/domain_name": "localhost",
        "/box/base/https_outer_port": "${port:wss}", "/box/base/domain_name_private": "127.0.0.1",
        "/box/base/tcp_singal_channel_addr_inner": "127.0.0.1", "/box/mcu/binary_port": "${port:bin}",
        "/box/base/ip": "127.0.0.1", "/box/mcu/udp_port": "${port:udp1}",
    }
    return {
        "servers": [
            {"name": "http", "kind": "http"}, {"name": "https", "kind": "https", "cert": "good"},
            {"name": "wss", "kind": "wss", "cert": "good", "mode": "echo"},
            {"name": "bin", "kind": "binary", "mode": "echo"}, {"name": "udp1", "kind": "udp", "mode": "echo"},
        ],
        "routes": [
            {"path": "/", "body": "box"},
            {"path": "/sdkapi/v2/app/get_session_id", "json": {"ret": 0, "session_id": "bench-session"}},
            {"path": "/cluster/box/get", "json": {"ret": 0, "data": [
                {"name": "BOX-%03d" % i, "status": 1, "online_status": 1} for i in range(boxes)]}},
            {"path": "/cluster/box/get_config", "json": {"ret": 0, "data": config}},
            {"path": "/box/detect/check_service", "json": {"ret": 0, "sqlStatus": True}},
        ],
    }


def run_once(mode, boxes, wrap):
    work = tempfile.mkdtemp(prefix="vantor-bench-")
    try:
        os.makedirs(os.path.join(work, "run", "config"))
        os.makedirs(os.path.join(work, "run", "logs"))
        os.makedirs(os.path.join(work, "no-ca"))
        if mode == "box":
            scenario = os.path.join(ROOT, "tools", "simbox", "scenarios", "healthy-box.json")
        else:
            scenario = os.path.join(work, "scenario.json")
            with open(scenario, "w") as f:
                json.dump(cluster_scenario(boxes), f)
        sim = subprocess.Popen([SIMBOX, "--scenario", scenario, "--workdir", os.path.join(work, "simbox"),
                                "--lifetime", "900"], stdout=subprocess.PIPE, text=True)
        ready = json.loads(sim.stdout.readline())
        ports = ready["ports"]
        cfg = {
            "LogLevel": "release", "LogPath": "logs", "LogOutToStd": "false",
            "HttpHost": "http://127.0.0.1:%d" % ports["http"], "HttpsHost": "https://localhost:%d" % ports["https"],
            "AccessKey": "bench", "SecretKey": "bench-secret", "IsCertified": False,
            "TestType": "ALL", "Echo": True, "IsCluster": mode == "cluster", "PathPrefix": "",
        }
        with open(os.path.join(work, "run", "config", "config.json"), "w") as f:
            json.dump(cfg, f)
        env = dict(os.environ, SSL_CERT_FILE=ready["ca"], SSL_CERT_DIR=os.path.join(work, "no-ca"))
        for k in ("HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "ALL_PROXY", "all_proxy"):
            env.pop(k, None)
        # the last report line: the UDP line of the box, or of the last box
        want_udp = 1 if mode == "box" else boxes
        start = time.monotonic()
        diag = subprocess.Popen(wrap + [DIAG], cwd=os.path.join(work, "run"), env=env, stdout=subprocess.PIPE)
        lines, udp = 0, 0
        while udp < want_udp:
            line = diag.stdout.readline()
            if not line:
                raise RuntimeError("vantor-diag ended early after %d lines" % lines)
            lines += 1
            if line.startswith("udp地址: ".encode()):
                udp += 1
        wall = time.monotonic() - start
        with open("/proc/%d/status" % diag.pid) as f:
            hwm = next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))
        time.sleep(1 if wrap else 0)  # let a wrapped program reach its signal wait
        diag.send_signal(signal.SIGINT)
        diag.wait(timeout=60)
        sim.terminate()
        sim.wait(timeout=10)
        return {"mode": mode, "boxes": boxes, "lines": lines, "wall_s": round(wall, 4),
                "per_box_s": round(wall / max(boxes, 1), 4), "peak_rss_kib": hwm}
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["box", "cluster"])
    p.add_argument("boxes", nargs="?", type=int, default=1)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--wrap", default="", help="command prefix, split at spaces")
    a = p.parse_args()
    results = []
    for _ in range(a.runs):
        r = run_once(a.mode, a.boxes if a.mode == "cluster" else 1, a.wrap.split())
        print(json.dumps(r), flush=True)
        results.append(r)
    summary = {k: statistics.median(r[k] for r in results) for k in ("wall_s", "per_box_s", "peak_rss_kib")}
    summary.update(mode=a.mode, boxes=results[0]["boxes"], runs=a.runs)
    print("median " + json.dumps(summary))


if __name__ == "__main__":
    sys.exit(main())
