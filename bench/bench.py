#!/usr/bin/env python3
"""vantor-diag against vantor-simbox on loopback: time, CPU and memory.

  bench/bench.py all [--runs N]             every figure below in one run (bench/RESULTS.md)
  bench/bench.py compare [--runs N]         healthy full box report ("ALL"): vantor-diag,
                                            bench/baseline.sh (curl, ncat, python3) and the
                                            floor (bench/floor.cpp), interleaved, as ratios
  bench/bench.py cluster BOXES... [--runs N]  cluster report over 1, 10, 50... answering boxes; between two
                                            sizes, the cost of each added box (wall, CPU, peak RSS in kB)
  bench/bench.py idle [--seconds S]         CPU ticks used while waiting for Ctrl+C
  bench/bench.py startup [--runs N]         start to first line with no network
  bench/bench.py size                       stripped binary size
  bench/bench.py box [--runs N]             the full box report alone
  bench/bench.py profile [--out DIR]        callgrind instruction counts, vantor-diag and the floor
  bench/bench.py down-box [--runs N]        full box report with both hosts dropping every SYN: start to the
                                            first line and to the "lapis ... 不通" line
  bench/bench.py down-cluster [BOXES] [--down I,J]  cluster of 20 boxes (default), boxes 5 and 14 unreachable
                                            in every address: start to the last report line (minutes)
  bench/bench.py latency-cluster [BOXES] [--latency-ms MS] [--runs N]  cluster of 50 answering boxes
                                            (default) whose every answer takes 20 ms (default)
  --diag PATH     another vantor-diag binary (e.g. an older build, for before/after)
  --diag-args "--json run.json"   options for every vantor-diag run (box, cluster)
  --wrap "valgrind --log-file=F ..."   run vantor-diag under another program (box, cluster)
  --full-store    trust the system's CA bundle plus the test CA: a store of real size
  --sims K        a cluster's boxes played by K simbox processes (default 4; each is one thread, and one
                  alone cannot answer 1,000 boxes as fast as vantor-diag asks: see bench/RESULTS.md)

Wall time runs from the start of the process to its last report line (the
UDP line; for the baseline and the floor, their exit, right after it; for
down-box, the lines named above). CPU
time (user + system) and peak resident memory come from GNU time around the
process, so they cover its whole tree (the baseline's curl, ncat and python3
children included); vantor-diag's CPU time includes its wait for Ctrl+C.
The simulated box runs with bench/nodelay.c preloaded (TCP_NODELAY on its
accepted connections, as real servers have it); --raw-simbox leaves it out. Needs `bench/setup` once (ncat, the floor).
"""
import argparse, json, os, shutil, signal, socket, statistics, subprocess, sys, tempfile, threading, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("VANTOR_BUILD", os.path.join(ROOT, "build"))
SIMBOX = os.path.join(BUILD, "vantor-simbox")
FLOOR = os.path.join(BUILD, "bench", "floor")
RUSAGE = os.path.join(BUILD, "bench", "rusage")
NODELAY = os.path.join(BUILD, "bench", "nodelay.so")
EMPTY = os.path.join(BUILD, "bench", "empty")
SIM_NODELAY = True  # --raw-simbox turns it off
SYSTEM_STORE = "/etc/ssl/certs/ca-certificates.crt"
FULL_STORE = False  # --full-store: trust the system's bundle plus the test CA
DIAG_ARGS = []  # --diag-args: options given to every vantor-diag run (box, cluster)
SIM_PROCESSES = 4  # --sims: simbox processes that play a cluster's boxes
BASELINE = os.path.join(ROOT, "bench", "baseline.sh")
HEALTHY = os.path.join(ROOT, "tools", "simbox", "scenarios", "healthy-box.json")
TICK = os.sysconf("SC_CLK_TCK")
UDP_LINE = "udp地址: ".encode()
LAPIS_DOWN = "lapis\t\t\t状态:不通".encode()
BOX_CONFIG_KEYS = ("/box/base/domain_name_inner", "/box/base/http_port", "/box/base/https_port",
                   "/box/base/domain_name", "/box/base/https_outer_port", "/box/base/domain_name_private",
                   "/box/base/tcp_singal_channel_addr_inner", "/box/mcu/binary_port", "/box/base/ip",
                   "/box/mcu/udp_port")


def box_config(http, https, wss, binary, udp, ports=None):
    """A box's configuration as /cluster/box/get_config gives it, every address on the servers named
    (ports: the servers' ports when they are another simbox's, else they are this one's)."""
    port = (lambda n: str(ports[n])) if ports else (lambda n: "${port:%s}" % n)
    values = ("127.0.0.1", port(http), port(https), "localhost", port(wss), "127.0.0.1",
              "127.0.0.1", port(binary), "127.0.0.1", port(udp))
    return dict(zip(BOX_CONFIG_KEYS, values))


PEER_SERVERS = [
    {"name": "http", "kind": "http"}, {"name": "https", "kind": "https", "cert": "good"},
    {"name": "wss", "kind": "wss", "cert": "good", "mode": "echo"},
    {"name": "bin", "kind": "binary", "mode": "echo"}, {"name": "udp1", "kind": "udp", "mode": "echo"},
]
PEER_ROUTES = [{"path": "/", "body": "box"}, {"path": "/box/detect/check_service", "json": {"ret": 0, "sqlStatus": True}}]


def cluster_scenario(boxes, down=(), peer_ports=()):
    """boxes answering boxes; those whose numbers are in down have every address on a listener that drops
    SYNs (blackhole) and their UDP port on a peer that never answers. peer_ports: the ports of further
    simbox processes playing boxes too (box i is played by process i mod (1 + len(peer_ports)), this one
    being process 0)."""
    servers = list(PEER_SERVERS)
    routes = [
        {"path": "/", "body": "box"},
        {"path": "/sdkapi/v2/app/get_session_id", "json": {"ret": 0, "session_id": "bench-session"}},
        {"path": "/cluster/box/get", "json": {"ret": 0, "data": [
            {"name": "BOX-%03d" % i, "status": 1, "online_status": 1} for i in range(boxes)]}},
    ]
    if down:
        servers += [{"name": n, "kind": "blackhole"} for n in ("hole-http", "hole-https", "hole-wss", "hole-bin")]
        servers.append({"name": "udp-dead", "kind": "udp", "mode": "silent"})
        dead = box_config("hole-http", "hole-https", "hole-wss", "hole-bin", "udp-dead")
        routes += [{"path": "/cluster/box/get_config", "query": "session_id=bench-session&box_code=BOX-%03d" % i,
                    "json": {"ret": 0, "data": dead}} for i in down]
    groups = 1 + len(peer_ports)
    routes += [{"path": "/cluster/box/get_config", "query": "session_id=bench-session&box_code=BOX-%03d" % i,
                "json": {"ret": 0, "data": box_config("http", "https", "wss", "bin", "udp1", peer_ports[i % groups - 1])}}
               for i in range(boxes) if i % groups and i not in down]
    routes += [
        {"path": "/cluster/box/get_config", "json": {"ret": 0, "data": box_config("http", "https", "wss", "bin", "udp1")}},
        {"path": "/box/detect/check_service", "json": {"ret": 0, "sqlStatus": True}},
    ]
    return {"servers": servers, "routes": routes}


def down_box_scenario():
    """A box whose HTTP and HTTPS hosts both drop every SYN."""
    return {"servers": [{"name": "hole-http", "kind": "blackhole"}, {"name": "hole-https", "kind": "blackhole"}],
            "routes": []}


class Sim:
    """The simulated peers, a working folder with config/config.json, and the environment."""

    def __init__(self, scenario=None, cluster_boxes=None, down=(), latency_ms=0, hosts=("http", "https")):
        """scenario: a file or a scenario (dict); hosts: the servers HttpHost and HttpsHost name.
        A cluster's boxes are played by SIM_PROCESSES simbox processes (one thread each), all signing with
        one test CA."""
        self.work = tempfile.mkdtemp(prefix="vantor-bench-")
        for d in ("run/config", "run/logs", "no-ca"):
            os.makedirs(os.path.join(self.work, d))
        self.peers = []
        peer_ports = []
        ca_dir = ["--ca-dir", os.path.join(self.work, "ca")]
        if cluster_boxes is not None:
            for k in range(1, min(SIM_PROCESSES, max(cluster_boxes, 1))):
                proc, ready = self.start({"servers": PEER_SERVERS, "routes": PEER_ROUTES}, "peers%d" % k,
                                         latency_ms, ca_dir)
                self.peers.append(proc)
                peer_ports.append(ready["ports"])
            scenario = cluster_scenario(cluster_boxes, down, peer_ports)
        self.proc, ready = self.start(scenario, "simbox", latency_ms, ca_dir if self.peers else [])
        ports = ready["ports"]
        self.http = "http://127.0.0.1:%d" % ports[hosts[0]]
        self.https = "https://localhost:%d" % ports[hosts[1]]
        self.rundir = os.path.join(self.work, "run")
        write_config(self.rundir, HttpHost=self.http, HttpsHost=self.https, IsCluster=cluster_boxes is not None)
        ca = ready["ca"]
        if FULL_STORE:  # a store of the system's size, as on an operator's machine
            ca = os.path.join(self.work, "full-store.pem")
            with open(ca, "w") as out, open(SYSTEM_STORE) as system, open(ready["ca"]) as test_ca:
                out.write(system.read() + test_ca.read())
        self.env = dict(os.environ, SSL_CERT_FILE=ca, SSL_CERT_DIR=os.path.join(self.work, "no-ca"))
        for k in ("HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "ALL_PROXY", "all_proxy",
                  "NO_PROXY", "no_proxy"):
            self.env.pop(k, None)

    def start(self, scenario, name, latency_ms, extra):
        if isinstance(scenario, dict):
            path = os.path.join(self.work, name + ".json")
            with open(path, "w") as f:
                json.dump(scenario, f)
            scenario = path
        sim_env = dict(os.environ, LD_PRELOAD=NODELAY) if SIM_NODELAY else None
        argv = [SIMBOX, "--scenario", scenario, "--workdir", os.path.join(self.work, name), "--lifetime", "1800"]
        argv += extra
        if latency_ms:
            argv += ["--latency-ms", str(latency_ms)]
        proc = subprocess.Popen(argv, stdout=subprocess.PIPE, text=True, env=sim_env)
        return proc, json.loads(proc.stdout.readline())

    def close(self):
        for proc in [self.proc] + self.peers:
            proc.terminate()
        for proc in [self.proc] + self.peers:
            proc.wait(timeout=10)
        shutil.rmtree(self.work, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def write_config(rundir, **fields):
    cfg = {
        "LogLevel": "release", "LogPath": "logs", "LogOutToStd": "false",
        "HttpHost": "", "HttpsHost": "", "AccessKey": "bench", "SecretKey": "bench-secret",
        "IsCertified": False, "TestType": "ALL", "Echo": True, "IsCluster": False, "PathPrefix": "",
    }
    cfg.update(fields)
    with open(os.path.join(rundir, "config", "config.json"), "w") as f:
        json.dump(cfg, f)


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def timed(argv, wrap=()):
    """argv under bench/rusage.c, which fork()s it: the peak RSS is the process's own (a child that
    Python starts inherits Python's high-water mark until exec) and covers its whole tree, CPU too."""
    fd, path = tempfile.mkstemp(prefix="vantor-bench-rusage-")
    os.close(fd)
    return [RUSAGE, path] + list(wrap) + argv, path


def usage(path):
    """CPU seconds (user + system) and peak RSS in KiB that bench/rusage.c wrote."""
    with open(path) as f:
        user, system, rss = f.read().split()[-3:]
    os.unlink(path)
    return float(user) + float(system), int(rss)


def child_of(pid):
    for _ in range(100):
        try:
            with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                kids = f.read().split()
            if kids:
                return int(kids[0])
        except FileNotFoundError:
            pass
        time.sleep(0.01)
    raise RuntimeError("no child of %d" % pid)


def run_diag(diag, sim, want_udp, wrap=(), idle_seconds=0, limit_s=None):
    """vantor-diag until its want_udp-th UDP line; then optionally idle, then Ctrl+C.
    limit_s: kill it when the line has not come by then."""
    argv, tfile = timed([diag] + DIAG_ARGS, wrap)
    documents = output_files(sim.rundir)
    for path in documents:
        if os.path.exists(path):
            os.unlink(path)
    start = time.monotonic()
    proc = subprocess.Popen(argv, cwd=sim.rundir, env=sim.env, stdout=subprocess.PIPE)
    watchdog = threading.Timer(limit_s, proc.kill) if limit_s else None
    if watchdog:
        watchdog.start()
    lines, udp = 0, 0
    while udp < want_udp:
        line = proc.stdout.readline()
        if not line:
            raise RuntimeError("vantor-diag ended early after %d lines" % lines)
        lines += 1
        if line.startswith(UDP_LINE):
            udp += 1
    wall = time.monotonic() - start
    if watchdog:
        watchdog.cancel()
    pid = child_of(proc.pid)
    if wrap:  # the wrapper's own child is vantor-diag
        pid = child_of(pid) if os.path.basename(wrap[0]) not in ("valgrind", "taskset") else pid
    out = {"lines": lines, "wall_s": wall}
    if idle_seconds:
        time.sleep(0.5)  # the receivers of the last probes end, the report has returned
        before = cpu_ticks(pid)
        time.sleep(idle_seconds)
        out["idle_ticks"] = cpu_ticks(pid) - before
        out["threads"] = len(os.listdir("/proc/%d/task" % pid))
    time.sleep(1 if wrap else 0)  # let a wrapped program reach its signal wait
    os.kill(pid, signal.SIGINT)
    proc.stdout.read()
    proc.wait(timeout=60)
    out["cpu_s"], out["peak_rss_kib"] = usage(tfile)
    # A figure for a run with documents counts only if they were all written.
    for path in documents:
        if not os.path.exists(path) or os.path.getsize(path) == 0:
            raise RuntimeError("vantor-diag wrote no %s (status %d)" % (path, proc.returncode))
    return out


def output_files(rundir):
    """The files --json, --metrics and --html in DIAG_ARGS name (not "-")."""
    paths = []
    for option, value in zip(DIAG_ARGS, DIAG_ARGS[1:]):
        if option in ("--json", "--metrics", "--html") and value != "-":
            paths.append(os.path.join(rundir, value))
    return paths


def run_tool(argv, sim):
    """The baseline or the floor, to its exit, which follows its last line."""
    argv, tfile = timed(argv)
    start = time.monotonic()
    proc = subprocess.Popen(argv, cwd=sim.rundir, env=sim.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = proc.communicate()
    wall = time.monotonic() - start
    lines = out.splitlines()
    if proc.returncode != 0 or not lines or not lines[-1].startswith(UDP_LINE):
        raise RuntimeError("%s failed (%d): %s" % (argv[0], proc.returncode, err.decode()[-2000:]))
    cpu, rss = usage(tfile)
    return {"lines": len(lines), "wall_s": wall, "cpu_s": cpu, "peak_rss_kib": rss}


def med(rows, key):
    return statistics.median(r[key] for r in rows)


def ensure_helpers():
    """build/bench/floor and build/bench/rusage, rebuilt when their source is newer."""
    for out, src, cmd in ((FLOOR, "floor.cpp", ["g++", "-std=c++20", "-lssl", "-lcrypto"]),
                          (RUSAGE, "rusage.c", ["gcc"]),
                          (NODELAY, "nodelay.c", ["gcc", "-shared", "-fPIC", "-ldl"]),
                          (EMPTY, "empty.cpp", ["g++", "-Wl,--no-as-needed", "-lcurl", "-lssl", "-lcrypto",
                                                "-lboost_stacktrace_backtrace"])):
        src = os.path.join(ROOT, "bench", src)
        if not os.path.exists(out) or os.path.getmtime(out) < os.path.getmtime(src):
            os.makedirs(os.path.dirname(out), exist_ok=True)
            subprocess.check_call(cmd[:1] + ["-O2", "-Wall", "-Wextra", src, "-o", out] + cmd[1:])


# ---------------------------------------------------------------- figures

def compare(diag, runs):
    if not shutil.which("ncat"):
        sys.exit("bench: ncat missing; run bench/setup")
    rows = {"vantor-diag": [], "baseline": [], "floor": []}
    with Sim(HEALTHY) as sim:
        args = [sim.http, sim.https, "bench", "bench-secret"]
        for i in range(runs + 1):  # the first round warms the page cache and is not counted
            r = {"vantor-diag": run_diag(diag, sim, 1),
                 "baseline": run_tool(["bash", BASELINE] + args, sim),
                 "floor": run_tool([FLOOR] + args, sim)}
            if i == 0:
                continue
            for k, v in r.items():
                rows[k].append(v)
                print(json.dumps(dict(program=k, **{x: round(y, 4) if isinstance(y, float) else y
                                                    for x, y in v.items()})), flush=True)
    s = {k: {"wall_s": med(v, "wall_s"), "cpu_s": med(v, "cpu_s"), "peak_rss_kib": med(v, "peak_rss_kib"),
             "lines": v[0]["lines"]} for k, v in rows.items()}
    d, b, f = s["vantor-diag"], s["baseline"], s["floor"]
    s["ratios"] = {
        "baseline_wall / diag_wall (target >= 5)": round(b["wall_s"] / d["wall_s"], 2),
        "diag_wall / floor_wall (target <= 1.2)": round(d["wall_s"] / f["wall_s"], 2),
        "baseline_cpu / diag_cpu": round(b["cpu_s"] / d["cpu_s"], 2),
        "diag_cpu / floor_cpu": round(d["cpu_s"] / f["cpu_s"], 2),
    }
    return s


def cluster(diag, sizes, runs, wrap=(), latency_ms=0):
    out = {}
    for boxes in sizes:
        rows = []
        with Sim(cluster_boxes=boxes, latency_ms=latency_ms) as sim:
            for _ in range(runs):
                r = run_diag(diag, sim, boxes, wrap)
                r["per_box_s"] = r["wall_s"] / boxes
                rows.append(r)
                print(json.dumps(dict(boxes=boxes, **{k: round(v, 4) if isinstance(v, float) else v
                                                      for k, v in r.items()})), flush=True)
        out[boxes] = {"wall_s": med(rows, "wall_s"), "per_box_s": med(rows, "per_box_s"),
                      "cpu_s": med(rows, "cpu_s"), "cpu_per_box_s": med(rows, "cpu_s") / boxes,
                      "peak_rss_kib": med(rows, "peak_rss_kib"), "lines": rows[0]["lines"]}
    for lo, hi in zip(sizes, sizes[1:]):  # cost of each added box, without the fixed start-up and session
        out["marginal_per_box %d->%d" % (lo, hi)] = {
            "wall_s": (out[hi]["wall_s"] - out[lo]["wall_s"]) / (hi - lo),
            "cpu_s": (out[hi]["cpu_s"] - out[lo]["cpu_s"]) / (hi - lo),
            # peak RSS in kB (1,000 bytes) per added box: the unit
            "peak_rss_kb": (out[hi]["peak_rss_kib"] - out[lo]["peak_rss_kib"]) * 1.024 / (hi - lo)}
    if len(sizes) > 1:
        first, last = out[sizes[0]], out[sizes[-1]]
        out["per_box_ratio_wall %d->%d (target <= 1.1)" % (sizes[0], sizes[-1])] = round(
            last["per_box_s"] / first["per_box_s"], 2)
        out["per_box_ratio_cpu %d->%d" % (sizes[0], sizes[-1])] = round(
            last["cpu_per_box_s"] / first["cpu_per_box_s"], 2)
    return out


def down_box(diag, runs):
    """Box mode, "ALL", both hosts dropping every SYN: start to the first report line (the two host lines
    come together, after both checks) and to the "lapis ... 不通" line (the REST API check on the HTTP
    host). The program then waits for the operator without taking signals; Ctrl+C ends it."""
    rows = []
    with Sim(down_box_scenario(), hosts=("hole-http", "hole-https")) as sim:
        for _ in range(runs):
            argv, tfile = timed([diag])
            start = time.monotonic()
            proc = subprocess.Popen(argv, cwd=sim.rundir, env=sim.env, stdout=subprocess.PIPE)
            watchdog = threading.Timer(600, proc.kill)  # three connect bounds are far less
            watchdog.start()
            r, lines = {}, []
            while True:
                line = proc.stdout.readline()
                if not line:
                    raise RuntimeError("vantor-diag ended early: %r" % lines)
                lines.append(line.decode(errors="replace").rstrip())
                if len(lines) == 1:
                    r["first_line_s"] = time.monotonic() - start
                if line.startswith(LAPIS_DOWN):
                    r["lapis_down_s"] = time.monotonic() - start
                    break
            watchdog.cancel()
            os.kill(child_of(proc.pid), signal.SIGINT)
            proc.stdout.read()
            proc.wait(timeout=60)
            r["cpu_s"], r["peak_rss_kib"] = usage(tfile)
            r["lines"] = lines
            rows.append(r)
            print(json.dumps({k: round(v, 4) if isinstance(v, float) else v for k, v in r.items()},
                             ensure_ascii=False), flush=True)
    return {k: med(rows, k) for k in ("first_line_s", "lapis_down_s", "cpu_s", "peak_rss_kib")}


def down_cluster(diag, boxes, down):
    """A cluster whose boxes in down are unreachable in every address: start to the last report line
    (every box, the unreachable ones too, ends its section with its UDP line)."""
    with Sim(cluster_boxes=boxes, down=down) as sim:
        r = run_diag(diag, sim, boxes, limit_s=3600)
    r["down_boxes"] = ["BOX-%03d" % i for i in down]
    print(json.dumps({k: round(v, 4) if isinstance(v, float) else v for k, v in r.items()}), flush=True)
    return r


def idle(diag, seconds):
    with Sim(HEALTHY) as sim:
        r = run_diag(diag, sim, 1, idle_seconds=seconds)
    return {"seconds": seconds, "ticks": r["idle_ticks"], "tick_s": 1 / TICK, "threads_while_waiting": r["threads"]}


def first_line_s(argv, cwd, env):
    start = time.monotonic()
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = proc.stdout.readline()
    t = time.monotonic() - start
    proc.kill()
    proc.wait()
    return t, line.decode(errors="replace").rstrip()


def startup(diag, runs):
    work = tempfile.mkdtemp(prefix="vantor-bench-")
    try:
        empty = os.path.join(work, "empty")  # no config/config.json at all
        nowhere = os.path.join(work, "nowhere")  # both hosts on a port that refuses
        os.makedirs(empty)
        os.makedirs(os.path.join(nowhere, "config"))
        os.makedirs(os.path.join(nowhere, "logs"))
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        write_config(nowhere, HttpHost="http://127.0.0.1:%d" % port, HttpsHost="https://127.0.0.1:%d" % port)
        env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
        out = {}
        for name, argv, cwd in (("harness (/bin/echo)", ["/bin/echo", "x"], empty),
                                ("empty program, vantor-diag's libraries", [EMPTY], empty),
                                ("no config", [diag], empty), ("hosts refuse", [diag], nowhere)):
            times, line = [], ""
            for _ in range(runs):
                t, line = first_line_s(argv, cwd, env)
                times.append(t)
            out[name] = {"median_ms": round(statistics.median(times) * 1000, 2),
                         "min_ms": round(min(times) * 1000, 2), "first_line": line}
        # what loading the libraries alone costs in memory
        rargv, tfile = timed([EMPTY])
        subprocess.run(rargv, stdout=subprocess.DEVNULL, check=True)
        out["empty program, vantor-diag's libraries"]["cpu_s"], out["empty program, vantor-diag's libraries"][
            "peak_rss_kib"] = usage(tfile)
        return out
    finally:
        shutil.rmtree(work, ignore_errors=True)


def profile(diag, outdir):
    """Instructions (callgrind) of the healthy box report, vantor-diag and the floor: free of the machine's noise."""
    os.makedirs(outdir, exist_ok=True)
    out = {}
    with Sim(HEALTHY) as sim:
        for name, run in (("vantor-diag", lambda f: run_diag(diag, sim, 1, ["valgrind", "--tool=callgrind",
                                                                             "--callgrind-out-file=" + f])),
                          ("floor", lambda f: subprocess.run(
                              ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + f, FLOOR, sim.http,
                               sim.https, "bench", "bench-secret"], cwd=sim.rundir, env=sim.env,
                              capture_output=True, check=True))):
            f = os.path.join(outdir, "callgrind.%s.out" % name)
            run(f)
            totals = subprocess.run(["callgrind_annotate", f], capture_output=True, text=True).stdout
            ir = next(int(l.split()[0].replace(",", "")) for l in totals.splitlines() if "PROGRAM TOTALS" in l)
            out[name] = {"instructions": ir, "file": f}
    out["diag / floor"] = round(out["vantor-diag"]["instructions"] / out["floor"]["instructions"], 2)
    return out


def size(diag):
    with tempfile.TemporaryDirectory() as d:
        stripped = os.path.join(d, "vantor-diag")
        subprocess.check_call(["strip", "-o", stripped, diag])
        needed = subprocess.run(["ldd", diag], capture_output=True, text=True).stdout.count("=>")
        return {"stripped_bytes": os.path.getsize(stripped), "unstripped_bytes": os.path.getsize(diag),
                "shared_libraries_loaded": needed}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("what", choices=["all", "compare", "cluster", "idle", "startup", "size", "box", "profile",
                                    "down-box", "down-cluster", "latency-cluster"])
    p.add_argument("boxes", nargs="*", type=int)
    p.add_argument("--runs", type=int, default=None, help="default 5; down-box 1, latency-cluster 3")
    p.add_argument("--down", default="5,14", help="down-cluster: the numbers of the unreachable boxes")
    p.add_argument("--latency-ms", type=int, default=20, help="latency-cluster: the wait before every answer")
    p.add_argument("--seconds", type=float, default=10)
    p.add_argument("--diag", default=os.path.join(BUILD, "vantor-diag"))
    p.add_argument("--wrap", default="", help="command prefix, split at spaces")
    p.add_argument("--raw-simbox", action="store_true",
                   help="leave the simulated servers without TCP_NODELAY (bench/nodelay.c says why)")
    p.add_argument("--out", default=os.path.join(BUILD, "bench", "profile"), help="where profile keeps its files")
    p.add_argument("--diag-args", default="", help="options for vantor-diag, split at spaces (e.g. \"--json run.json\")")
    p.add_argument("--sims", type=int, default=4,
                   help="simbox processes that play a cluster's boxes (1: one simbox for all, as before)")
    p.add_argument("--full-store", action="store_true",
                   help="trust the system's CA bundle plus the test CA (a store of real size) instead of the test CA alone")
    a = p.parse_args()
    if a.runs is None:
        a.runs = {"down-box": 1, "latency-cluster": 3}.get(a.what, 5)
    global SIM_NODELAY, FULL_STORE, DIAG_ARGS, SIM_PROCESSES
    SIM_PROCESSES = max(1, a.sims)
    SIM_NODELAY = not a.raw_simbox
    DIAG_ARGS = a.diag_args.split()
    FULL_STORE = a.full_store
    ensure_helpers()
    diag = os.path.abspath(a.diag)
    wrap = a.wrap.split()
    result = {}
    if a.what == "box":
        rows = []
        with Sim(HEALTHY) as sim:
            for _ in range(a.runs):
                r = run_diag(diag, sim, 1, wrap)
                rows.append(r)
                print(json.dumps({k: round(v, 4) if isinstance(v, float) else v for k, v in r.items()}), flush=True)
        result["box"] = {k: med(rows, k) for k in ("wall_s", "cpu_s", "peak_rss_kib")}
    if a.what in ("all", "compare"):
        result["compare"] = compare(diag, a.runs)
    if a.what in ("all", "cluster"):
        result["cluster"] = cluster(diag, a.boxes or [1, 10, 50], max(1, a.runs // 2 if a.what == "all" else a.runs),
                                    wrap)
    if a.what in ("all", "idle"):
        result["idle"] = idle(diag, a.seconds)
    if a.what in ("all", "startup"):
        result["startup"] = startup(diag, max(a.runs * 4, 10))
    if a.what == "down-box":
        result["down-box"] = down_box(diag, a.runs)
    if a.what == "down-cluster":
        boxes = a.boxes[0] if a.boxes else 20
        down = sorted({int(i) for i in a.down.split(",") if i})
        if any(i < 0 or i >= boxes for i in down):
            sys.exit("bench: --down names a box beyond the %d boxes (numbered from 0)" % boxes)
        result["down-cluster"] = down_cluster(diag, boxes, down)
    if a.what == "latency-cluster":
        result["latency-cluster"] = cluster(diag, a.boxes or [50], a.runs, wrap, a.latency_ms)
        result["latency-cluster"]["latency_ms"] = a.latency_ms
    if a.what == "profile":
        result["profile"] = profile(diag, a.out)
    if a.what in ("all", "size"):
        result["size"] = size(diag)
    print("summary " + json.dumps(result, ensure_ascii=False, indent=1, default=str))


if __name__ == "__main__":
    sys.exit(main())
