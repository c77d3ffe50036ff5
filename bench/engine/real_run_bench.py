#!/usr/bin/env python3
"""What a frame of a real run costs the main thread.

The engine is started as a user starts it: the release vorn-native, offline, headless, a world
folder through --dev --lib-path (a copy of src/lua/lib with one component added, and the
trusted entry point), --headless-uncapped. Each world's entry script sets the world up, waits
some frames for start-up to settle, then prints one mark, waits a fixed number of frames and
prints a second mark. Between the two marks this script reads the CPU time the engine's main
thread has used (/proc/<pid>/task/<pid>/schedstat, nanoseconds; the tick counters of
.../stat where schedstat is missing) and the whole process's (the software driver's threads
included), and divides by the frames. Beside each figure it prints the in-process figure of
bench/engine/world_cost_bench.cpp (update_frame on a world without a renderer).

    cmake --preset bench && cmake --build build/bench --target run_real_run_bench
    python3 bench/engine/real_run_bench.py [--frames 600] [--runs 3] [--case empty]

The worlds are written into a temporary folder and removed afterwards.
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
BEGIN_MARK = "[bench] frames begin"
END_MARK = "[bench] frames end"


@dataclass
class Case:
    key: str
    title: str
    setup: str  # Luau run once in onWorldLoad, before the frames are counted
    args: tuple  # extra command-line options
    in_process: str  # the world_cost_bench benchmark that measures the same world
    target_ms: float


# A library component whose instances carry an update hook that does a little arithmetic, as
# the in-process benchmark's hook does.
SPINNER = """--!nocheck
local t = 0
function update(dt)
	t = t + dt
end
return { public = {} }
"""

CASES = [
    Case("empty", "empty world", "", (), "BM_EmptyWorld", 0.2),
    Case(
        "idle10k",
        "10,000 idle entities",
        'entity.batchSpawn(10000, "bench")',
        (),
        "BM_IdleEntities/10000",
        1.0,
    ),
    Case(
        "update10k",
        "10,000 entities with an update hook",
        "entity.instantiate(entity.template({ components = { BenchSpinner = {} } }), 10000)",
        ("--profile", "runtime"),
        "BM_EntitiesWithUpdateHook/10000",
        8.0,
    ),
]


def world_script(case, settle, frames):
    return f"""--!nocheck
local World = {{}}
function World.onWorldLoad()
  {case.setup}
  task.spawn(function()
    task.waitFrames({settle})
    print("{BEGIN_MARK}")
    task.waitFrames({frames})
    print("{END_MARK}")
  end)
end
return World
"""


def write_world(root, case, settle, frames):
    """A world folder as --dev --lib-path takes it: the library, the trusted entry point, and a
    default-world template whose entry script is the case's."""
    source = REPO / "src" / "lua"
    shutil.copytree(source / "lib", root / "lib", symlinks=True)
    spinner = root / "lib" / "components" / "BenchSpinner.component"
    spinner.mkdir()
    (spinner / "init.luau").write_text(SPINNER)
    template = root / "trusted" / "templates" / "default_world"
    template.mkdir(parents=True)
    shutil.copyfile(source / "trusted" / ".entrypoint.luau", root / "trusted" / ".entrypoint.luau")
    (template / ".world_entrypoint.luau").write_text(world_script(case, settle, frames))


def thread_cpu_ns(pid, tid):
    try:
        with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        with open(f"/proc/{pid}/task/{tid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) * 1_000_000_000 // CLOCK_TICKS


def process_cpu_ns(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1_000_000_000 // CLOCK_TICKS


@dataclass
class Sample:
    main_ms: float
    process_ms: float
    wall_ms: float


def run_case(engine, case, settle, frames, timeout, keep_log):
    with tempfile.TemporaryDirectory(prefix="vorn-real-run-") as tmp:
        root = Path(tmp)
        write_world(root, case, settle, frames)
        env = dict(os.environ, VORN_DATA_DIR=str(root / "data"))
        env.pop("VORN_LOG_DIR", None)
        command = [
            str(engine), "--offline", "--headless", "--dev", "--lib-path", str(root / "lib"),
            "--headless-uncapped", "--mcp-port", "0", *case.args,
        ]
        child = subprocess.Popen(command, cwd=root, env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True, errors="replace")
        log = []
        begin = None
        deadline = time.monotonic() + timeout
        try:
            for line in child.stdout:
                log.append(line)
                if "() error in " in line:
                    raise RuntimeError(f"{case.title}: a hook failed: {line.strip()}")
                if BEGIN_MARK in line and begin is None:
                    begin = (thread_cpu_ns(child.pid, child.pid), process_cpu_ns(child.pid),
                             time.monotonic_ns())
                elif END_MARK in line and begin is not None:
                    end = (thread_cpu_ns(child.pid, child.pid), process_cpu_ns(child.pid),
                           time.monotonic_ns())
                    return Sample(*((e - b) / frames / 1e6 for b, e in zip(begin, end)))
                if time.monotonic() > deadline:
                    break
        finally:
            child.send_signal(signal.SIGKILL)
            child.wait()
            if keep_log:
                Path(keep_log).write_text("".join(log))
        tail = "".join(log[-30:])
        raise RuntimeError(f"{case.title}: the frame marks did not come (exit {child.returncode})\n{tail}")


def in_process_figures(bench, names):
    """CPU time a frame of the in-process benchmarks, by name; empty when there is none."""
    if bench is None or not bench.exists():
        return {}
    pattern = "^(" + "|".join(names) + ")$"
    with tempfile.NamedTemporaryFile(suffix=".json") as report:
        # The engine logs to stdout as it runs; the figures go to a file of their own.
        out = subprocess.run([str(bench), f"--benchmark_filter={pattern}",
                              f"--benchmark_out={report.name}", "--benchmark_out_format=json"],
                             capture_output=True, text=True)
        if out.returncode != 0:
            print(f"{bench} failed:\n{out.stderr[-2000:]}", file=sys.stderr)
            return {}
        entries = json.loads(Path(report.name).read_text())["benchmarks"]
    figures = {}
    for entry in entries:
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[entry.get("time_unit", "ns")]
        figures[entry["name"]] = entry["cpu_time"] * scale
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--engine", type=Path, default=REPO / "build" / "bench" / "bin" / "vorn-native")
    parser.add_argument("--in-process", type=Path,
                        default=REPO / "build" / "bench" / "bin" / "world_cost_bench",
                        help="world_cost_bench executable; a missing one leaves the column empty")
    parser.add_argument("--frames", type=int, default=600, help="frames measured per run")
    parser.add_argument("--settle", type=int, default=120, help="frames left out after start-up")
    parser.add_argument("--runs", type=int, default=3, help="runs per case; the median is printed")
    parser.add_argument("--case", action="append", choices=[c.key for c in CASES])
    parser.add_argument("--timeout", type=float, default=300, help="seconds per run")
    parser.add_argument("--keep-log", help="write the last run's engine output here")
    options = parser.parse_args()
    if not options.engine.exists():
        sys.exit(f"no engine at {options.engine} (build vorn-native or pass --engine)")
    cases = [c for c in CASES if not options.case or c.key in options.case]

    rows = []
    for case in cases:
        samples = [run_case(options.engine, case, options.settle, options.frames, options.timeout,
                            options.keep_log) for _ in range(options.runs)]
        rows.append((case, Sample(*(statistics.median(getattr(s, f) for s in samples)
                                    for f in ("main_ms", "process_ms", "wall_ms")))))
    figures = in_process_figures(options.in_process, [c.in_process for c in cases])

    print(f"{options.engine}: {options.frames} frames a run, median of {options.runs} runs, "
          "milliseconds a frame")
    print(f"{'world':38} {'main CPU':>9} {'target':>7} {'process CPU':>12} {'wall':>8} "
          f"{'in-process':>11}  benchmark")
    for case, sample in rows:
        figure = figures.get(case.in_process)
        shown = f"{figure:11.3f}" if figure is not None else f"{'-':>11}"
        print(f"{case.title:38} {sample.main_ms:9.3f} {'<' + format(case.target_ms, 'g'):>7} "
              f"{sample.process_ms:12.3f} {sample.wall_ms:8.3f} {shown}  {case.in_process}")


if __name__ == "__main__":
    main()
