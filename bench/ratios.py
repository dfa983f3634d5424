#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""bench/ratios.py RESULTS.json: prints zcore's time over each peer's.

Cases are named "<family>/<case>/<implementation>[/<args>...]"; every
implementation whose name starts with "zcore" is compared with every other
implementation of the same family, case and arguments. Medians of the
repetitions are used where the run has them. Cases with a "process_cpu"
counter (the process's CPU time per iteration) are compared on it as well,
under "<case>[cpu]". A ratio below 1 means zcore
is faster.
"""
import json
import sys
from collections import defaultdict


def main(path):
    with open(path) as f:
        data = json.load(f)
    times = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"])
        times[name] = b["real_time"]
        # A case that reports the CPU time of the whole process per
        # iteration is compared on that too, as "<case>[cpu]".
        if "process_cpu" in b:
            parts = name.split("/")
            if len(parts) >= 3:
                parts[1] += "[cpu]"
                times["/".join(parts)] = b["process_cpu"]
    groups = defaultdict(dict)
    for name, t in times.items():
        parts = name.split("/")
        if len(parts) < 3:
            continue
        family, case, impl, rest = parts[0], parts[1], parts[2], "/".join(parts[3:])
        groups[(family, case, rest)][impl] = t
    width = max((len(f"{f}/{c}" + (f"/{r}" if r else "")) for f, c, r in groups), default=10)
    print(f"{'case':<{width}}  {'zcore':<16} {'peer':<16} ratio")
    for (family, case, rest), impls in sorted(groups.items()):
        label = f"{family}/{case}" + (f"/{rest}" if rest else "")
        ours = {k: v for k, v in impls.items() if k.startswith("zcore")}
        peers = {k: v for k, v in impls.items() if not k.startswith("zcore")}
        for o, ot in sorted(ours.items()):
            for p, pt in sorted(peers.items()):
                print(f"{label:<{width}}  {o:<16} {p:<16} {ot / pt:6.2f}")


if __name__ == "__main__":
    main(sys.argv[1])
