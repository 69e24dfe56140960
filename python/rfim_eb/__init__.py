"""The exchange-bias simulation of the two-dimensional Random-Field Ising Model, from Python.

An N x N lattice of Ising spins s = +-1 with nearest-neighbour exchange: a fraction of the
sites (the dilution) carries the enhanced exchange constant J, the others J = 1, and every site
a Gaussian random field h of the given standard deviation. The applied field H is swept from
h_init down to h_min and back up at zero temperature; the magnetisation M per spin along that
loop gives the coercivity and the exchange-bias shift of its centre.

run()       one disorder and its loop, with the loop per field step as numpy arrays
ensemble()  independent realisations of disorder and loop, their statistics and records
scan()      an ensemble at every combination of form values

The parameters are those of the batch tool rfim-eb under the same names (h_init for
--h-init): texts converted as the tool converts them, or numbers. The same inputs give the
same numbers as rfim-eb, bit for bit. The engine runs without the GIL; Ctrl-C stops it at the
Run's next progress position (a hundredth of a Run).
"""

import math
import numbers
import re
import sys

import numpy as np

from . import _core

__all__ = ["run", "ensemble", "scan", "Run", "Ensemble", "Scan", "Statistic", "LARGEST_LATTICE"]

#: The largest lattice size N a run accepts.
LARGEST_LATTICE = _core.largest_lattice

# The form's parameters: argument, the batch tool's option name, the number its text gives.
_FORM = (
    ("size", "size", int),
    ("dilution", "dilution", float),
    ("enhancement", "enhancement", float),
    ("sd", "sd", float),
    ("h_init", "h-init", float),
    ("h_min", "h-min", float),
    ("steps", "steps", int),
)
_SHAPES_DISORDER = ("size", "dilution", "enhancement")
_MAX_INT = 2147483647
_MAX_SEED = 2**64 - 1


def _text(arg, value):
    """A form parameter's text: a str as it is, a number as its shortest exact decimal."""
    if isinstance(value, str):
        return value
    if isinstance(value, bool):
        raise ValueError(f"{arg}: expected a number or its text, found {value!r}")
    if isinstance(value, numbers.Integral):
        return str(int(value))
    if isinstance(value, numbers.Real):
        return repr(float(value))
    raise ValueError(f"{arg}: expected a number or its text, found {type(value).__name__}")


def _whole(arg, value, low, high, what=None):
    """A whole number low..high given as an int or as the tool reads its text: digits only."""
    if isinstance(value, bool) or not isinstance(value, (str, numbers.Integral)):
        text = repr(value)
    else:
        text = value if isinstance(value, str) else str(int(value))
        if re.fullmatch(r"[0-9]+", text) and low <= int(text) <= high:
            return int(text)
    message = what or f"is not a whole number from {low} to {high}"
    raise ValueError(f"{arg}: '{text}' {message}")


def _seed(seed):
    if seed is None:
        return None
    return _whole("seed", seed, 0, _MAX_SEED, "is not an unsigned 64-bit integer")


def _texts(given):
    """The texts of the form parameters given (not None), by the tool's option names."""
    return {option: _text(arg, given[arg]) for arg, option, _ in _FORM if given.get(arg) is not None}


def _with_field_step(given, texts, field_step):
    if field_step is None:
        return texts
    if given.get("steps") is not None:
        raise ValueError("field_step excludes steps: the field step gives the steps")
    defaults = _core.default_texts()
    step = _text("field_step", field_step)
    try:
        texts["steps"] = _core.steps_for_field_step(
            texts.get("h-init", defaults["h-init"]), texts.get("h-min", defaults["h-min"]), step
        )
    except ValueError as e:
        raise ValueError(f"field_step: {e}") from None
    return texts


_NOT_VALID = re.compile(r"^'(.*)' is not a valid (integer value|floating point value|lattice size)")


def _named(given, message):
    """The message of an action's error with the arguments whose texts it names in front, as
    the tool names its options: "dilution: 'abc' is not a valid floating point value."."""
    texts = {
        arg: _text(arg, given[arg])
        for arg, _, _ in _FORM
        if given.get(arg) is not None and not isinstance(given[arg], (list, tuple))
    }
    if message.rstrip(".") == "Floating point overflow":

        def overflows(text):
            try:
                return math.isinf(float(text))
            except ValueError:
                return False

        names = [
            f"{arg} {texts[arg]}"
            for arg, _, kind in _FORM
            if kind is float and overflows(texts.get(arg, ""))
        ]
        return f"{', '.join(names)}: {message}" if names else message
    m = _NOT_VALID.match(message)
    if not m:
        return message
    kind = {"integer value": int, "floating point value": float, "lattice size": int}[m.group(2)]
    names = [
        arg
        for arg, _, k in _FORM
        if k is kind
        and texts.get(arg) == m.group(1)
        and (m.group(2) != "lattice size" or arg == "size")
    ]
    return f"{', '.join(names)}: {message}" if names else message


def _progress(progress):
    """The callback for progress=True: a tqdm bar where tqdm is importable, else a line on
    standard error."""
    if progress is not True:
        return progress
    try:
        from tqdm.auto import tqdm
    except ImportError:
        tqdm = None
    if tqdm is not None:
        bar = {}

        def tell(done, total):
            if "bar" not in bar:
                bar["bar"] = tqdm(total=total, unit="Run")
            bar["bar"].n = done
            bar["bar"].refresh()
            if done >= total:
                bar["bar"].close()

        return tell

    def line(done, total):
        print(f"\r{100 * done / total:5.1f}% of {total:g} Runs", end="", file=sys.stderr)
        if done >= total:
            print(file=sys.stderr)

    return line


def _engine(call, given, *args):
    try:
        return call(*args)
    except ValueError as e:
        message = str(e)
        for arg, option, _ in _FORM:
            if message.startswith(option + ": "):
                message = arg + message[len(option) :]
        raise ValueError(_named(given, message)) from None


class Outputs(dict):
    """The nine output fields of a Run by their names in the tool's results: each a float, or
    None where the Run gave none. ``texts`` holds their full texts, ``shown`` the five
    characters the window shows."""

    def __init__(self, rows):
        super().__init__((name, value) for name, _, value, _ in rows)
        self.texts = {name: text for name, text, _, _ in rows}
        self.shown = {name: shown for name, _, _, shown in rows}


def _analysis(raw):
    values = {name.removeprefix("loop."): value for name, value in raw["values"].items()}
    values["crossings_down"] = raw["crossings_down"]
    values["crossings_up"] = raw["crossings_up"]
    values["flags"] = dict(raw["flags"])
    return values


_BRANCHES = np.array(["down", "up"])


class Disorder:
    """The quenched disorder of a lattice: J, the exchange constant of each site, and h, its
    random field, as N x N float64 arrays indexed [i - 1, j - 1]."""

    def __init__(self, J, h):
        self.J = J
        self.h = h

    def __repr__(self):
        return f"Disorder(N={self.J.shape[0]})"


class Run:
    """One disorder and its hysteresis loop (the last of ``runs`` Runs on it).

    loop      per field step, in step order, numpy arrays: branch ('down' from h_init to h_min,
              then 'up'), step (from 1 in its branch), H, M (per spin), flips (spins flipped in
              the step), M_enhanced and M_normal (M of the enhanced and of the J = 1 sites; NaN
              where the class has no site)
    outputs   the form's nine measurements (coercivity, exchangeBiasShift, ...); see Outputs
    analysis  the loop's crossings of M = 0, centre, halfWidth, remanences, bottomM, topM, area
              (None where undefined) and its flags
    disorder  J and h as N x N arrays
    seed      the generator's seed (None for a disorder of one's own)
    results_json  the results object, byte for byte as rfim-eb writes results.json
    """

    def __init__(self, raw):
        loop = raw["loop"]
        self.loop = {
            "branch": _BRANCHES[loop["ascending"]],
            "step": loop["step"],
            "H": loop["H"],
            "M": loop["M"],
            "flips": loop["flips"],
            "M_enhanced": loop["M_enhanced"],
            "M_normal": loop["M_normal"],
        }
        self.outputs = Outputs(raw["outputs"])
        self.analysis = _analysis(raw["analysis"])
        self.disorder = Disorder(raw["J"], raw["h"])
        self.seed = raw["seed"]
        self.N = raw["N"]
        self.runs = raw["runs"]
        self.steps = {"down": raw["steps"][0], "up": raw["steps"][1]}
        self.results_json = raw["results_json"]

    def to_pandas(self):
        """The loop as a pandas DataFrame, one row per field step (the columns of loop.csv)."""
        import pandas as pd

        return pd.DataFrame(self.loop)

    def __repr__(self):
        return (
            f"Run(N={self.N}, seed={self.seed}, coercivity={self.outputs.get('coercivity')}, "
            f"exchangeBiasShift={self.outputs.get('exchangeBiasShift')})"
        )


def run(
    size=None,
    dilution=None,
    enhancement=None,
    sd=None,
    h_init=None,
    h_min=None,
    steps=None,
    field_step=None,
    seed=None,
    runs=1,
    J=None,
    h=None,
    progress=None,
):
    """One realisation: draw the disorder, sweep the field down and up, measure the loop.

    size         lattice size N: N x N Ising spins (1 to 4096; default 10)
    dilution     fraction of the sites with the enhanced exchange constant (0 to 1)
    enhancement  exchange constant J of the enhanced sites, in units of the J = 1 of the others
    sd           standard deviation of the Gaussian random fields, in units of J
    h_init       initial field, where the sweep starts and ends, in units of J
    h_min        minimum field, where the sweep turns
    steps        field steps of both branches together; or field_step D, which makes
                 steps = 2 (|h_init| + |h_min|) / D (a whole number)
    seed         seed of the random generator, unsigned 64-bit (default: from the clock)
    runs         Runs on the same disorder; the last one's loop is returned
    J, h         a disorder of one's own instead of a drawn one: two N x N arrays of finite
                 numbers (exchange constant and random field of each site), run as rfim-eb
                 --disorder-in runs that file; size, dilution, enhancement and seed then do not
                 apply (sd only classes the random-field map)
    progress     a callable progress(done, total), told the Runs done (with fractions) about
                 ten times a second; True for a progress bar (tqdm where importable)

    Parameters are texts converted as the window converts them, or numbers. A parameter the
    engine refuses raises ValueError naming it, with rfim-eb's message. Returns a Run.
    """
    given = dict(size=size, dilution=dilution, enhancement=enhancement, sd=sd, h_init=h_init,
                 h_min=h_min, steps=steps)
    if J is not None or h is not None:
        shaped = [arg for arg in _SHAPES_DISORDER if given[arg] is not None]
        if seed is not None:
            shaped.append("seed")
        if shaped:
            raise ValueError(f"J and h exclude {', '.join(shaped)}: they bring their own disorder")
    texts = _with_field_step(given, _texts(given), field_step)
    raw = _engine(
        _core.run, given, texts, _seed(seed), _whole("runs", runs, 1, _MAX_INT), J, h,
        _progress(progress),
    )
    return Run(raw)


class Statistic(tuple):
    """A measurement over an ensemble: count (realisations where it is defined), mean, sd (the
    sample standard deviation) and se (the standard error sd / sqrt(count)); None where
    undefined."""

    __slots__ = ()

    def __new__(cls, count, mean, sd, se):
        return super().__new__(cls, (count, mean, sd, se))

    count = property(lambda self: self[0])
    mean = property(lambda self: self[1])
    sd = property(lambda self: self[2])
    se = property(lambda self: self[3])

    def __repr__(self):
        return f"Statistic(count={self.count}, mean={self.mean}, sd={self.sd}, se={self.se})"


class Ensemble:
    """Independent realisations of disorder and loop, realisation k seeded from the base seed
    and k as rfim-eb seeds it.

    statistics   per measurement (the nine outputs, then loop.centre, loop.halfWidth, ...) a
                 Statistic over the realisations
    flag_counts  per loop flag the realisations that raise it
    records      per realisation (rows in index order) numpy arrays: index, seed, every
                 measurement (NaN where undefined) and every flag (bool)
    loops        H_down, H_up (the fields of the steps) and per branch ('down', 'up') the
                 realisations' M, M_enhanced, M_normal and flips as (realisations x steps)
                 arrays
    mean_loop    per field step the mean and sample SD of M, M_enhanced, M_normal and flips,
                 as rfim-eb's ensemble.csv
    results_json, summary_csv  byte for byte as rfim-eb writes results.json and summary.csv
    """

    def __init__(self, raw):
        self.statistics = {name: Statistic(*rest) for name, *rest in raw["statistics"]}
        self.flag_counts = {name: count for name, count, _ in raw["flag_counts"]}
        self.records = dict(raw["records"])
        self.loops = raw["loops"]
        self.mean_loop = dict(raw["mean_loop"])
        self.mean_loop["branch"] = np.array(self.mean_loop["branch"])
        self.base_seed = raw["base_seed"]
        self.N = raw["N"]
        self.steps = {"down": raw["steps"][0], "up": raw["steps"][1]}
        self.results_json = raw["results_json"]
        self.summary_csv = raw["summary_csv"]
        self.realizations = len(self.records["index"])

    def to_pandas(self):
        """The records as a pandas DataFrame, one row per realisation."""
        import pandas as pd

        return pd.DataFrame(self.records)

    def __repr__(self):
        return f"Ensemble(N={self.N}, realizations={self.realizations}, base_seed={self.base_seed})"


def _count(arg, value):
    return _whole(arg, value, 1, _MAX_INT)


def ensemble(
    size=None,
    dilution=None,
    enhancement=None,
    sd=None,
    h_init=None,
    h_min=None,
    steps=None,
    field_step=None,
    seed=None,
    runs=1,
    realizations=1,
    threads=None,
    first_realization=0,
    progress=None,
):
    """An ensemble of independent realisations of disorder and loop, run on threads.

    The form parameters, seed, runs and progress are those of run(); seed is the base seed
    from which realisation k takes its own (default: from the clock).
    realizations       number of realisations
    first_realization  index of the first one, so that an ensemble split over machines gives
                       the same realisations as one run whole
    threads            threads to run them on (default: the hardware threads; at most four
                       times as many are started)

    Returns an Ensemble whose statistics and records equal rfim-eb's for the same inputs.
    """
    given = dict(size=size, dilution=dilution, enhancement=enhancement, sd=sd, h_init=h_init,
                 h_min=h_min, steps=steps)
    count = _count("realizations", realizations)
    first = _whole("first_realization", first_realization, 0, _MAX_SEED)
    if first > _MAX_SEED - (count - 1):
        raise ValueError(
            f"first_realization: '{first}' leaves no room for {count} realisations: the last "
            f"index must not pass {_MAX_SEED}"
        )
    texts = _with_field_step(given, _texts(given), field_step)
    raw = _engine(
        _core.ensemble, given, texts, _seed(seed), _whole("runs", runs, 1, _MAX_INT), count,
        first, None if threads is None else _count("threads", threads), _progress(progress),
    )
    return Ensemble(raw)


class Scan:
    """An ensemble at every point of a parameter scan, in the row order of rfim-eb's scan.csv.

    scanned  the scanned parameters (the tool's option names) with their values' texts
    points   per point an Ensemble, with .texts (every form text), .values (of the scanned
             parameters) and .label
    table    per column of scan.csv a numpy array: the form texts, baseSeed, realizations,
             then name.count, name.mean, name.sd, name.se per measurement and name.count per
             flag (NaN where undefined)
    cells    the statistics' texts of each row, as scan.csv holds them
    """

    def __init__(self, raw):
        self.scanned = [(name, list(values)) for name, values in raw["scanned"]]
        self.base_seed = raw["base_seed"]
        self.points = []
        self.cells = []
        for p in raw["points"]:
            e = Ensemble(p)
            e.texts = dict(p["texts"])
            e.values = list(p["values"])
            e.label = p["label"]
            self.points.append(e)
            self.cells.append(list(p["cells"]))
        columns = list(raw["points"][0]["columns"])
        table = {option: np.array([e.texts[option] for e in self.points]) for _, option, _ in _FORM}
        table["baseSeed"] = np.array([e.base_seed for e in self.points], dtype=np.uint64)
        table["realizations"] = np.array([e.realizations for e in self.points])
        for c, name in enumerate(columns):
            table[name] = np.array(
                [float(cells[c]) if cells[c] != "" else math.nan for cells in self.cells]
            )
        self.columns = columns
        self.table = table

    def to_pandas(self):
        """The table as a pandas DataFrame, one row per point."""
        import pandas as pd

        return pd.DataFrame(self.table)

    def __repr__(self):
        return f"Scan(points={len(self.points)}, scanned={[name for name, _ in self.scanned]})"


def scan(
    size=None,
    dilution=None,
    enhancement=None,
    sd=None,
    h_init=None,
    h_min=None,
    steps=None,
    field_step=None,
    seed=None,
    runs=1,
    realizations=1,
    threads=None,
    vary="product",
    independent_seeds=False,
    progress=None,
):
    """A parameter scan: an ensemble of ``realizations`` at every point.

    Each form parameter given is scanned: a list or tuple of values, a text "1,5,10" or a range
    "a:b:s" (worked out in decimal from a in steps of s up to within half a step of b), or one
    value. vary='product' runs every combination; 'one-at-a-time' varies each parameter given
    several values alone, the others at their single value or default. Every point uses the
    same seeds (common random numbers) unless independent_seeds. field_step makes the steps
    at every point. seed, runs, threads and progress are those of ensemble().
    Returns a Scan whose table equals rfim-eb scan's scan.csv.
    """
    given = dict(size=size, dilution=dilution, enhancement=enhancement, sd=sd, h_init=h_init,
                 h_min=h_min, steps=steps)
    if field_step is not None and steps is not None:
        raise ValueError("field_step excludes steps: the field step gives the steps")
    if vary not in ("product", "one-at-a-time"):
        raise ValueError(f"vary: '{vary}' is not one of product, one-at-a-time")
    listed = {}
    for arg, value in given.items():
        if isinstance(value, (list, tuple)) or type(value).__name__ == "ndarray":
            listed[arg] = ",".join(_text(arg, v) for v in value)
    texts = {**_texts({k: v for k, v in given.items() if k not in listed}),
             **{option: listed[arg] for arg, option, _ in _FORM if arg in listed}}
    raw = _engine(
        _core.scan, given, texts, vary, None if field_step is None else _text("field_step", field_step),
        _seed(seed), _whole("runs", runs, 1, _MAX_INT), _count("realizations", realizations),
        None if threads is None else _count("threads", threads), bool(independent_seeds),
        _progress(progress),
    )
    return Scan(raw)
