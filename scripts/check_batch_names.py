#!/usr/bin/env python3
"""Compiles each batched target's files as one translation unit, front end only.

The build compiles a library's (and a test executable's) files in batches (library_batches/,
test_batches/ in the build directory). Which files share a batch depends on the batch size and
on every file of the target, so a file added anywhere moves the boundaries, and two files that
define the same file-local name, or a namespace-scope `using` that reaches the files after it,
then break a build that compiled before. Compiling all of a target's files as one unit finds
every such pair at once, whatever the sizes.

Run from the repository root after configuring (and building, for the precompiled headers):
    python3 scripts/check_batch_names.py build/ci [-j 3] [target ...]
It prints one line per target and the compiler's errors for the ones that fail; it exits 1 if
any does. A target that fails only with -fsyntax-only (GCC treats some constant expressions
differently there) is compiled again without it before being reported.
"""

import argparse
import collections
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile


def batched_targets(build_dir, wanted):
    commands = json.load(open(os.path.join(build_dir, "compile_commands.json")))
    targets = collections.defaultdict(lambda: {"files": [], "command": None})
    for entry in commands:
        match = re.match(r"(.*)/(library_batches|test_batches)/(.+)_(\d+)\.cpp$", entry["file"])
        if not match or (wanted and match.group(3) not in wanted):
            continue
        target = targets[match.group(3)]
        # Files given the tree's paths batch among themselves; their batch's command carries the
        # definitions, which the other files do without.
        if target["command"] is None or "VORN_SOURCE_DIR" in entry["command"]:
            target["command"] = entry["command"]
        folder = os.path.dirname(entry["file"])
        with open(entry["file"]) as batch:
            for line in batch:
                included = re.match(r'#include "(.*)"', line)
                if included:
                    target["files"].append(os.path.normpath(os.path.join(folder,
                                                                         included.group(1))))
    return targets


def compiler_arguments(command):
    arguments, skip = [], False
    for argument in shlex.split(command):
        if skip:
            skip = False
        elif argument in ("-MT", "-MF", "-o", "-c"):
            skip = True
        elif argument != "-MD":
            arguments.append(argument)
    start = max(i for i, a in enumerate(arguments) if a.endswith(("g++", "gcc", "clang++")))
    return arguments[start:]


def check(name, target, scratch):
    unit = os.path.join(scratch, name + ".cpp")
    with open(unit, "w") as out:
        out.writelines(f'#include "{path}"\n' for path in sorted(target["files"]))
    arguments = compiler_arguments(target["command"])
    environment = dict(os.environ, CCACHE_DISABLE="1")
    result = subprocess.run(arguments + ["-fsyntax-only", unit], capture_output=True, text=True,
                            env=environment)
    if result.returncode != 0:
        result = subprocess.run(arguments + ["-S", "-o", os.devnull, unit], capture_output=True,
                                text=True, env=environment)
    return name, len(target["files"]), result.returncode == 0, result.stderr


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build_dir")
    parser.add_argument("targets", nargs="*")
    parser.add_argument("-j", type=int, default=3)
    args = parser.parse_intermixed_args()
    targets = batched_targets(args.build_dir, set(args.targets))
    failed = 0
    with tempfile.TemporaryDirectory() as scratch, \
            concurrent.futures.ThreadPoolExecutor(args.j) as pool:
        order = sorted(targets, key=lambda name: -len(targets[name]["files"]))
        for name, count, ok, errors in pool.map(lambda n: check(n, targets[n], scratch), order):
            print(f"{name}: {count} files {'ok' if ok else 'FAILED'}", flush=True)
            if not ok:
                failed += 1
                sys.stdout.write(errors)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
