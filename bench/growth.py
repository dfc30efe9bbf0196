#!/usr/bin/env python3
"""Runs the growth benchmarks and judges the fitted curves (stdlib only).

Google Benchmark fits each family's times to a curve in N. The state a poll
loads grows with every day of use, so a fit of N^2 or steeper is a miss.

    growth.py GROWTH_BINARY
"""
import json
import subprocess
import sys
import tempfile

STEEP = {"N^2", "N^3", "2^N"}

with tempfile.NamedTemporaryFile(suffix=".json") as out:
    subprocess.run([sys.argv[1], f"--benchmark_out={out.name}", "--benchmark_out_format=json"], check=True)
    report = json.load(open(out.name))

missed = False
for bench in report["benchmarks"]:
    if not bench["name"].endswith("_BigO"):
        continue
    family, fit = bench["name"][: -len("_BigO")], bench["big_o"]
    ok = fit not in STEEP
    missed |= not ok
    print(f"{family}: grows as {fit} (target below N^2: {'met' if ok else 'MISSED'})")
sys.exit(1 if missed else 0)
