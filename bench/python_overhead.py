"""What a call of rfim_eb.run() adds to the engine's own time: 1000 single runs at N = 10
(seeds 1 to 1000) through the module, against the same runs made in a loop in C++ inside the
module (the same Realization calls, without Python between them). Prints both and the
overhead per call.

    PYTHONPATH=build/release/python python3 bench/python_overhead.py [--runs 1000] [--size 10]
"""

import argparse
import time

import rfim_eb
from rfim_eb import _core

parser = argparse.ArgumentParser()
parser.add_argument("--runs", type=int, default=1000)
parser.add_argument("--size", type=int, default=10)
parser.add_argument("--repeat", type=int, default=5, help="the best of this many rounds")
args = parser.parse_args()

engine, python = [], []
for _ in range(args.repeat):
    engine.append(_core._engine_seconds({"size": str(args.size)}, args.runs))
    start = time.perf_counter()
    for seed in range(1, args.runs + 1):
        rfim_eb.run(size=args.size, seed=seed)
    python.append(time.perf_counter() - start)

e, p = min(engine), min(python)
print(f"{args.runs} runs at N = {args.size}: engine alone {e:.3f} s ({1e6 * e / args.runs:.0f} us "
      f"a run), through rfim_eb.run() {p:.3f} s ({1e6 * p / args.runs:.0f} us a run)")
print(f"overhead per call: {1e6 * (p - e) / args.runs:.0f} us ({100 * (p - e) / e:.1f} % of the "
      f"engine's time)")
