"""A small study with rfim_eb: the coercivity and the exchange-bias shift against the width of
the random fields, each point an ensemble of realisations, with the mean loop of the weakest
and the strongest disorder beside them.

    export PYTHONPATH=$PWD/build/release/python
    python3 docs/examples/coercivity_vs_disorder.py --out study.png
"""

import argparse

import matplotlib

matplotlib.use("Agg")  # draws to a file, no display needed
import matplotlib.pyplot as plt
import numpy as np

import rfim_eb

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--out", default="coercivity-vs-disorder.png", help="the figure's PNG file")
parser.add_argument("--quick", action="store_true", help="a small lattice and few realisations")
args = parser.parse_args()

size, realizations = (16, 4) if args.quick else (64, 32)
widths = [0.5, 1.0, 1.5, 2.0, 2.5, 3.0]
# Every point with the same seeds (common random numbers): the curves come out smooth.
study = rfim_eb.scan(size=size, dilution=0.1, enhancement=10, sd=widths,
                     realizations=realizations, seed=1)

fig, (left, right) = plt.subplots(1, 2, figsize=(10, 4))
sd = np.array([float(p.texts["sd"]) for p in study.points])
for name, label in [("coercivity", "coercivity (full width)"),
                    ("exchangeBiasShift", "exchange-bias shift")]:
    mean = study.table[name + ".mean"]
    se = study.table[name + ".se"]
    left.errorbar(sd, mean, yerr=se, marker="o", capsize=3, label=label)
left.set_xlabel("random-field width sd (units of J)")
left.set_ylabel("field (units of J)")
left.legend()

for point in (study.points[0], study.points[-1]):
    loop = point.mean_loop
    down = loop["branch"] == "down"
    line, = right.plot(loop["H"][down], loop["mean_M"][down], label=f"sd = {point.texts['sd']}")
    right.plot(loop["H"][~down], loop["mean_M"][~down], color=line.get_color())
right.set_xlabel("applied field H (units of J)")
right.set_ylabel("mean magnetisation M per spin")
right.legend()
fig.suptitle(f"{size} x {size} lattice, dilution 0.1, J = 10 on enhanced sites, "
             f"{realizations} realisations per point")
fig.tight_layout()
fig.savefig(args.out, dpi=100)
print(f"{args.out}: {len(study.points)} points")
