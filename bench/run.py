#!/usr/bin/python3
"""Runs every keepctl benchmark side by side and prints one table of ratios.

Machines here are shared and noisy, so the result is the ratio of keepctl to
its reference measured in the same run, not an absolute time.

Usage: bench/run.py [--build DIR] [--quick] [--json OUT]
"""

import argparse
import json
import os
import platform
import re
import shutil
import socket
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from fakebao import FakeBao  # noqa: E402

STACKS = 20
# The many-stacks summary: this many stacks, of which SILENT accept a
# connection and never answer, probed within PROBE_BOUND seconds.
MANY_STACKS, SILENT, PROBE_BOUND = 50, 10, 2


def sh(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs).stdout


def hyperfine(out_dir, label, commands, *, warmup, runs, env, shell=False, ignore_failure=False):
    """Times each (name, command) with hyperfine; returns {name: {median, cpu}} in seconds
    and keeps the full export as <label>.json."""
    export = out_dir / f"{label}.json"
    args = ["hyperfine", "--style", "basic", "--warmup", str(warmup), "--runs", str(runs),
            "--export-json", str(export)]
    if not shell:
        args.append("-N")
    if ignore_failure:
        args.append("-i")
    for name, command in commands:
        args += ["-n", name, command]
    subprocess.run(args, check=True, env=env, stdout=sys.stderr)
    results = json.loads(export.read_text())["results"]
    return {r["command"]: {"median": r["median"], "cpu": r["user"] + r["system"]} for r in results}


def loaded_libraries(program, args, env):
    """The shared objects the loader initialises for one run of program."""
    trace = subprocess.run([program, *args], env={**env, "LD_DEBUG": "libs"}, capture_output=True, text=True,
                           stdin=subprocess.DEVNULL)
    return sorted({line.rsplit("/", 1)[-1] for line in trace.stderr.splitlines() if "calling init:" in line})


def machine(build):
    cpu = next((line.split(":", 1)[1].strip() for line in Path("/proc/cpuinfo").read_text().splitlines()
                if line.startswith("model name")), platform.processor())
    cache = (build / "CMakeCache.txt").read_text()
    build_type = re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$", cache, re.M).group(1)
    compiler = sh(re.search(r"^CMAKE_CXX_COMPILER:\w+=(.*)$", cache, re.M).group(1), "--version").splitlines()[0]
    return {"cpu": cpu, "cores": os.cpu_count(), "kernel": platform.release(), "compiler": compiler,
            "build_type": build_type, "load": " ".join(Path("/proc/loadavg").read_text().split()[:3])}


def make_sandbox(root, ports):
    """A home whose configuration names a stacks folder with one stack per port,
    laid out as the end-to-end tests lay them."""
    home, config, stacks = root / "home", root / "config", root / "stacks"
    for folder in (home, config / "keepctl", stacks):
        folder.mkdir(parents=True, exist_ok=True)
    (config / "keepctl" / "config.yaml").write_text(f'stacks_dir: "{stacks}"\n')
    for index, port in enumerate(ports):
        folder = stacks / ("openbao" if index == 0 else f"openbao-s{index}")
        (folder / "config").mkdir(parents=True, exist_ok=True)
        (folder / "docker-compose.yml").write_text(f"services:\n  openbao:\n    ports:\n      - {port}:8200\n")
    env = {k: v for k, v in os.environ.items() if k not in ("BAO_ADDR", "BAO_TOKEN") and not k.startswith("LD_")}
    env.update({"HOME": str(home), "XDG_CONFIG_HOME": str(config), "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8",
                "TERM": "dumb"})
    return env


def silent_ports(count):
    """Listening loopback sockets that never accept: a connection completes in
    the kernel's queue and its request is never answered."""
    sockets = []
    for _ in range(count):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.bind(("127.0.0.1", 0))
        sock.listen(128)
        sockets.append(sock)
    return sockets


def many_stacks(out_dir, keepctl, scratch, request_runs):
    """`status` over MANY_STACKS stacks, SILENT of them silent, against one
    probe bound: probed one after another they would take SILENT bounds."""
    servers = [FakeBao().start() for _ in range(MANY_STACKS - SILENT)]
    silent = silent_ports(SILENT)
    try:
        ports = [server.port for server in servers] + [sock.getsockname()[1] for sock in silent]
        env = make_sandbox(Path(scratch) / "many", ports)
        env["KEEPCTL_TIMEOUTS"] = f"status-probe={PROBE_BOUND}s"
        out = subprocess.run([str(keepctl), "status"], env=env, capture_output=True, text=True,
                             stdin=subprocess.DEVNULL, timeout=120)
        if out.stdout.count("unsealed") != MANY_STACKS - SILENT or out.stdout.count("unreachable") != SILENT:
            sys.exit(f"status did not see {MANY_STACKS - SILENT} running and {SILENT} silent stacks:\n"
                     f"{out.stdout}{out.stderr}")
        timed = hyperfine(out_dir, "many-stacks", [("keepctl status", f"{keepctl} status")],
                          warmup=1, runs=max(3, request_runs // 4), env=env)["keepctl status"]
    finally:
        for server in servers:
            server.stop()
        for sock in silent:
            sock.close()
    wall = timed["median"] / PROBE_BOUND
    return (f"`status`, {MANY_STACKS} stacks, {SILENT} silent", f"{timed['median'] * 1000:.0f} ms wall",
            f"{PROBE_BOUND * 1000} ms (one probe bound)", f"{wall:.2f}", "", "≤ 1.3× (wall)",
            "yes" if wall <= 1.3 else "NO")


def peak_memory_kb(command, env, repeat=5):
    peaks = []
    for _ in range(repeat):
        done = subprocess.run(["/usr/bin/time", "-f", "%M", *command], env=env, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL)
        peaks.append(int(done.stderr.strip().splitlines()[-1]))
    return max(peaks)


def micro(build, out_dir, quick):
    export = out_dir / "micro.json"
    args = [str(build / "bench" / "keepctl_bench"), "--benchmark_format=console",
            f"--benchmark_out={export}", "--benchmark_out_format=json"]
    if quick:
        args.append("--benchmark_min_time=0.05")
    subprocess.run(args, check=True, stdout=sys.stderr)
    return {b["name"]: b for b in json.loads(export.read_text())["benchmarks"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(REPO / "build"))
    parser.add_argument("--quick", action="store_true", help="fewer runs, for trying the harness")
    parser.add_argument("--json", help="also write every figure to this file")
    options = parser.parse_args()
    build = Path(options.build).resolve()
    keepctl = build / "keepctl"
    out_dir = build / "bench" / "results"
    out_dir.mkdir(parents=True, exist_ok=True)
    startup_runs, request_runs = (50, 10) if options.quick else (300, 20)

    facts = machine(build)
    if facts["build_type"] not in ("Release", "RelWithDebInfo"):
        print(f"warning: build type {facts['build_type']}: benchmark a Release or RelWithDebInfo build",
              file=sys.stderr)

    floor = build / "bench" / "floor"
    sh("cc", "-static", "-O2", "-o", str(floor), str(HERE / "floor.c"))
    docker = shutil.which("docker")

    # (measure, keepctl, reference, wall ratio, CPU ratio, target, met). The
    # target is judged on CPU time (user + system): on a shared machine the
    # wall clock mostly measures the neighbours' load; the wall-clock ratio
    # (of medians) is shown beside it.
    rows = []

    def ratio_row(measure, ours, reference, ref_name, limit):
        wall, cpu = ours["median"] / reference["median"], ours["cpu"] / reference["cpu"]
        rows.append((measure, f"{ours['median'] * 1000:.2f} ms wall, {ours['cpu'] * 1000:.2f} ms CPU",
                     f"{reference['median'] * 1000:.2f} ms wall, {reference['cpu'] * 1000:.2f} ms CPU ({ref_name})",
                     f"{wall:.2f}", f"{cpu:.2f}", f"≤ {limit:g}×", "yes" if cpu <= limit else "NO"))

    servers = [FakeBao().start() for _ in range(STACKS)]
    try:
        with tempfile.TemporaryDirectory(prefix="keepctl-bench-") as scratch:
            ports = [server.port for server in servers]
            env = make_sandbox(Path(scratch), ports)

            # 1. Start-up against the static floor and a Go/cobra peer.
            # The binary as built (with debug information) and stripped, as a
            # package ships it.
            stripped = Path(scratch) / "keepctl.stripped"
            sh("strip", "-o", str(stripped), str(keepctl))
            commands = [("floor", str(floor)),
                        ("keepctl --version", f"{keepctl} --version"),
                        ("keepctl __complete", f"{keepctl} __complete ''"),
                        ("stripped keepctl --version", f"{stripped} --version")]
            if docker:
                commands += [("docker --version", f"{docker} --version"),
                             ("docker __complete", f"{docker} __complete ''")]
            start = hyperfine(out_dir, "startup", commands, warmup=20, runs=startup_runs, env=env)
            for name, peer in (("keepctl --version", "docker --version"),
                               ("keepctl __complete", "docker __complete")):
                ratio_row(f"`{name}` vs floor", start[name], start["floor"], "floor", 3)
                if docker:
                    ratio_row(f"`{name}` vs peer", start[name], start[peer], peer, 0.2)
            ratio_row("`keepctl --version` (stripped) vs floor", start["stripped keepctl --version"], start["floor"],
                      "floor", 3)

            # 2 and 3. Status and menu detection over running stacks, against
            # a curl loop making the same requests.
            status_out = subprocess.run([str(keepctl), "status"], env=env, capture_output=True, text=True,
                                        stdin=subprocess.DEVNULL, timeout=60)
            if status_out.stdout.count("unsealed") != STACKS:
                sys.exit(f"status did not see {STACKS} running stacks:\n{status_out.stdout}{status_out.stderr}")
            loop = str(HERE / "curl_loop.sh")
            port_args = " ".join(map(str, ports))
            answer = Path(scratch) / "answer"
            answer.write_text("0\n")
            status = hyperfine(out_dir, "status", [
                ("keepctl status", f"{keepctl} status"),
                ("curl loop seal-status", f"/bin/sh {loop} /v1/sys/seal-status {port_args}"),
            ], warmup=3, runs=request_runs, env=env)
            ratio_row(f"`status`, {STACKS} stacks", status["keepctl status"], status["curl loop seal-status"],
                      "curl loop", 1.3)
            # Both sides start under /bin/sh here: the menu needs its answer on stdin.
            menu = hyperfine(out_dir, "menu", [
                ("keepctl menu", f"{keepctl} < {answer}"),
                ("curl loop health", f"{loop} /v1/sys/health {port_args}"),
            ], warmup=3, runs=request_runs, env=env, shell=True, ignore_failure=True)
            ratio_row(f"menu detection, {STACKS} stacks", menu["keepctl menu"], menu["curl loop health"],
                      "curl loop", 1.3)

            # 4. Many stacks, some silent: the probes run at once, so the
            # summary takes about one bound. Judged on the wall clock: the
            # time is spent waiting, not computing.
            rows.append(many_stacks(out_dir, keepctl, scratch, request_runs))

            # 5. Peak memory and size.
            # The references show where the memory goes: keepctl without a
            # request, and curl's own program making a single request.
            peak = peak_memory_kb([str(keepctl), "status"], env)
            idle = peak_memory_kb([str(keepctl), "--version"], env)
            one_curl = peak_memory_kb(["curl", "-s", "-o", "/dev/null",
                                       f"http://127.0.0.1:{ports[0]}/v1/sys/seal-status"], env)
            rows.append((f"peak memory, `status` over {STACKS} stacks", f"{peak / 1024:.2f} MB",
                         f"{one_curl / 1024:.2f} MB (curl, one request); {idle / 1024:.2f} MB (`keepctl --version`)",
                         "", "", "< 8 MB", "yes" if peak < 8 * 1024 else "NO"))
            size = keepctl.stat().st_size
            rows.append(("binary size", f"{size / 1e6:.2f} MB ({stripped.stat().st_size / 1e6:.2f} MB stripped)",
                         "", "", "", "", ""))
            libs_version = loaded_libraries(str(keepctl), ["--version"], env)
            libs_status = loaded_libraries(str(keepctl), ["status"], env)
            rows.append(("libraries loaded: `--version` / `status`", f"{len(libs_version)} / {len(libs_status)}",
                         "", "", "", "", ""))
    finally:
        for server in servers:
            server.stop()

    # 4. Micro-benchmarks. Times are CPU times, and so are Google
    # Benchmark's byte rates.
    benchmarks = micro(build, out_dir, options.quick)
    for name, b in benchmarks.items():
        if name.startswith("BM_ParseEnvLines/100000"):
            mbps = b["bytes_per_second"] / 1e6
            rows.append(("parseEnvLines, 100,000 lines", f"{mbps:.0f} MB/s", "", "", "", "≥ 100 MB/s",
                         "yes" if mbps >= 100 else "NO"))
    for prefix, measure in (("BM_ScanStacks/500", "scanStacks, 500 stacks"),
                            ("BM_ApiErrorLargeBody/", "apiError"),
                            ("BM_ExtractDataEnvelope/10000", "extractDataEnvelope")):
        for name, b in benchmarks.items():
            if name.startswith(prefix) and b.get("run_type", "iteration") == "iteration":
                label = f"{measure}, {b['label']}" if b.get("label") else measure
                speed = f", {b['bytes_per_second'] / 1e6:.0f} MB/s" if "bytes_per_second" in b else ""
                rows.append((label, f"{b['cpu_time']:.1f} {b['time_unit']} CPU{speed}", "", "", "", "", ""))

    header = ("measure", "keepctl", "reference", "wall ratio", "CPU ratio", "target", "met")
    widths = [max(len(str(row[i])) for row in [header, *rows]) for i in range(len(header))]
    print(f"\nMachine: {facts['cpu']}, {facts['cores']} cores, Linux {facts['kernel']}, {facts['compiler']}, "
          f"{facts['build_type']} build, load average {facts['load']}\n")
    for row in [header, tuple("-" * w for w in widths), *rows]:
        print("| " + " | ".join(str(cell).ljust(w) for cell, w in zip(row, widths)) + " |")
    missed = [row[0] for row in rows if row[6] == "NO"]
    print(f"\n{len(missed)} target(s) missed" + (": " + "; ".join(missed) if missed else ""))
    if options.json:
        Path(options.json).write_text(json.dumps({"machine": facts, "rows": rows, "libraries": {
            "version": libs_version, "status": libs_status}}, indent=2))


if __name__ == "__main__":
    main()
