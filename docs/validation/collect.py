#!/usr/bin/env python3
"""Collects the avalanche measurements of rfim-eb scans over --sd into one CSV.

Usage: collect.py OUT.csv L=FOLDER [L=FOLDER ...]
Each FOLDER is a scan's output folder; every point's results.json is read.
"""
import csv
import json
import pathlib
import sys


def main():
    out = sys.argv[1]
    rows = []
    for arg in sys.argv[2:]:
        size, folder = arg.split("=", 1)
        for results in sorted(pathlib.Path(folder).glob("points/*/results.json")):
            r = json.loads(results.read_text())
            a = r["avalanches"]
            rows.append({
                "L": int(size),
                "sd": float(r["parameters"]["sd"]),
                "loops": a["loops"],
                "avalanches_per_loop": a["count"] / a["loops"],
                "largest_fraction": a["largestFraction"]["mean"],
                "largest_fraction_se": a["largestFraction"]["se"],
                "spanning_x_per_loop": a["spanningPerLoop"]["x"],
                "spanning_y_per_loop": a["spanningPerLoop"]["y"],
                "spanning_both_per_loop": a["spanningPerLoop"]["both"],
                "loops_spanning_x": a["loopsSpanning"]["x"] / a["loops"],
                "coercivity": r["statistics"]["measurements"]["coercivity"]["mean"],
            })
    rows.sort(key=lambda x: (x["L"], x["sd"]))
    with open(out, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=list(rows[0].keys()))
        w.writeheader()
        w.writerows(rows)


if __name__ == "__main__":
    main()
