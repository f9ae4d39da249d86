#!/usr/bin/env python3
"""Reads the JSON that tamsorel_bench wrote and prints every figure against
its reference: the ratio, the target, and whether it is met.

Each benchmark's time is the fastest of its repetitions (other work on the
machine only ever adds time). Engine figures compare per-iteration times of
the same block size, so they are ratios of time per voice-frame. Where a
figure has several fair references (frame pairs or one frame per turn, a
chunked or a whole write), the fastest of them is the reference.

    scripts/bench_report.py RESULTS.json [MORE.json ...] [--win32 RESULTS.json ...]
                            [--markdown] [--strict]

With several results files (separate runs) each run gives its own ratio (a
ratio is always taken within one run); the ratio column is their median and
the spread column gives the lowest and the highest; the measured and
reference columns show the fastest repetition of all runs. With one file the
spread column gives the ratio of the medians beside that of the fastest
repetitions.

Files after --win32 are runs of the i686 build under wine: each target gets
its table, and with --markdown the two stand side by side in one.
--markdown prints the table as Markdown (for docs/performance.md);
--strict exits with status 1 when a target is missed.
"""

import json
import statistics
import sys

BLOCKS = (64, 256, 1024)
SCALE = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

# Configurations of BM_SteadyHeld and BM_IdealVoice (bench/SamplerBench.cpp).
IN_LOOP, BEFORE_LOOP, IN_FADE, LOOP_OFF, ALTERNATING, MONO, PITCH_CHANGING, FILE_EDIT_OFF, WHOLE_LOOP = range(9)

# BM_SteadyAlongside's references, timed in the voice's own repetitions.
KERNELS = (("kernel_pairs_ns", "pairs"), ("kernel_single_ns", "one frame per turn"))
FLOORS = (("floor_pairs_ns", "pairs"), ("floor_single_ns", "one frame per turn"))
# BM_PitchChangingAlongside's kernel computing the rate in every frame.
RATE_KERNELS = (("rate_pairs_ns", "pairs"), ("rate_single_ns", "one frame per turn"))


def normalise(name):
    """The benchmark's own name and arguments, without the options Google
    Benchmark appends (/real_time, /manual_time, /iterations:1, ...)."""
    parts = [p for p in name.split("/") if p not in ("real_time", "manual_time") and ":" not in p]
    return "/".join(parts)


class Run:
    """One results file: every repetition's time (ns) of each benchmark,
    and the record of its fastest repetition."""

    def __init__(self, path):
        with open(path) as f:
            data = json.load(f)
        self.context = data.get("context", {})
        self.times = {}
        self.fastest = {}
        self.slowest = {}
        for b in data["benchmarks"]:
            if b.get("run_type") == "aggregate" or b.get("error_occurred"):
                continue
            name = normalise(b.get("run_name", b["name"]))
            ns = b["real_time"] * SCALE[b.get("time_unit", "ns")]
            b["ns"] = ns
            self.times.setdefault(name, []).append(ns)
            if name not in self.fastest or ns < self.fastest[name]["ns"]:
                self.fastest[name] = b
            if name not in self.slowest or ns > self.slowest[name]["ns"]:
                self.slowest[name] = b

    def best(self, name):
        return min(self.times[name]) if name in self.times else None

    def median(self, name):
        return statistics.median(self.times[name]) if name in self.times else None


class Results:
    """All runs together."""

    def __init__(self, runs):
        self.runs = runs
        self.fastest = {}
        self.slowest = {}
        for run in runs:
            for name, record in run.fastest.items():
                if name not in self.fastest or record["ns"] < self.fastest[name]["ns"]:
                    self.fastest[name] = record
            for name, record in run.slowest.items():
                if name not in self.slowest or record["ns"] > self.slowest[name]["ns"]:
                    self.slowest[name] = record

    def has(self, name):
        return name in self.fastest

    def best(self, names):
        """Fastest time of the first name, or of the fastest of several
        alternatives (a tuple), with the name that gave it."""
        if isinstance(names, str):
            names = (names,)
        found = [(self.fastest[n]["ns"], n) for n in names if n in self.fastest]
        return min(found) if found else (None, None)

    def per_run(self, names, pick):
        """pick(run, name) for each run: the fastest alternative in each."""
        if isinstance(names, str):
            names = (names,)
        values = []
        for run in self.runs:
            found = [pick(run, n) for n in names if pick(run, n) is not None]
            values.append(min(found) if found else None)
        return values


def fmt_time(ns):
    if ns >= 1e6:
        return "%.2f ms" % (ns / 1e6)
    if ns >= 1e3:
        return "%.2f us" % (ns / 1e3)
    return "%.2f ns" % ns


def fmt_ratio(r, percent):
    return ("%.1f %%" % (100 * r)) if percent else ("%.2f x" % r)


class Report:
    def __init__(self, results):
        self.results = results
        self.rows = []  # (figure, value, reference, ratio, spread, target, verdict)
        self.misses = 0

    def _spread(self, name, ref, percent):
        res = self.results
        if len(res.runs) > 1:
            values = res.per_run(name, Run.best)
            refs = res.per_run(ref, Run.best)
            ratios = [v / r for v, r in zip(values, refs) if v is not None and r is not None]
            if not ratios:
                return ""
            return "%s to %s" % (fmt_ratio(min(ratios), percent), fmt_ratio(max(ratios), percent))
        value = res.per_run(name, Run.median)[0]
        reference = res.per_run(ref, Run.median)[0]
        if value is None or reference is None:
            return ""
        return "medians " + fmt_ratio(value / reference, percent)

    def ratio(self, figure, name, ref, limit=None, per=1, unit="", percent=False, ref_label=None):
        """A figure against its reference; with a limit, a target."""
        value, _ = self.results.best(name)
        reference, ref_name = self.results.best(ref)
        target = self.target_text(limit, percent) if limit is not None else "reported"
        if value is None or reference is None:
            if limit is not None:
                self.rows.append((figure, "not measured", "", "", "", target, "SKIPPED"))
            return
        r = value / reference
        if len(self.results.runs) > 1:
            # A ratio is taken within one run: the median of the runs' own.
            values = self.results.per_run(name, Run.best)
            refs = self.results.per_run(ref, Run.best)
            ratios = [v / q for v, q in zip(values, refs) if v is not None and q is not None]
            if ratios:
                r = statistics.median(ratios)
        verdict = "reported"
        if limit is not None:
            ok = round(r, 3 if percent else 2) <= limit
            verdict = "ok" if ok else "MISS"
            if not ok:
                self.misses += 1
        label = fmt_time(reference / per) + unit
        if ref_label is not None:
            label += " (%s)" % ref_label(ref_name)
        self.rows.append((figure, fmt_time(value / per) + unit, label, fmt_ratio(r, percent),
                          self._spread(name, ref, percent), target, verdict))

    def against_sum(self, figure, name, parts, per=1, unit=""):
        """A figure against the sum of several floors (each the fastest of
        its alternatives), for comparison."""
        value, _ = self.results.best(name)
        total = 0.0
        for part in parts:
            t, _ = self.results.best(part)
            if t is None or value is None:
                return
            total += t
        spread = ""
        if len(self.results.runs) > 1:
            ratios = []
            for run in self.results.runs:
                v = run.best(name)
                ts = [min(x for x in (run.best(n) for n in ((p,) if isinstance(p, str) else p)) if x is not None)
                      if any(run.best(n) is not None for n in ((p,) if isinstance(p, str) else p)) else None
                      for p in parts]
                if v is not None and None not in ts:
                    ratios.append(v / sum(ts))
            if ratios:
                spread = "%s to %s" % (fmt_ratio(min(ratios), False), fmt_ratio(max(ratios), False))
        self.rows.append((figure, fmt_time(value / per) + unit, fmt_time(total / per) + unit,
                          fmt_ratio(value / total, False), spread, "reported", "reported"))

    def _alongside_runs(self, name, counters):
        """Each run's ratio of its fastest repetition of `name` to the
        fastest of the references (counters of ns per iteration) of that
        same repetition, None where the run lacks it; and the fastest
        repetition of all runs as (time, reference, label)."""
        ratios, best = [], None
        for run in self.results.runs:
            record = run.fastest.get(name)
            found = [(record[c], label) for c, label in counters if c in record and record[c] > 0] if record else []
            if not found:
                ratios.append(None)
                continue
            reference, label = min(found)
            ratios.append(record["ns"] / reference)
            if best is None or record["ns"] < best[0]:
                best = (record["ns"], reference, label)
        return ratios, best

    def _verdict_row(self, figure, ratios, measured, reference, limit, percent=False):
        target = self.target_text(limit, percent) if limit is not None else "reported"
        ratios = [r for r in ratios if r is not None]
        if not ratios:
            if limit is not None:
                self.rows.append((figure, "not measured", "", "", "", target, "SKIPPED"))
            return
        r = statistics.median(ratios)
        verdict = "reported"
        if limit is not None:
            verdict = "ok" if round(r, 3 if percent else 2) <= limit else "MISS"
            if verdict == "MISS":
                self.misses += 1
        spread = ("%s to %s" % (fmt_ratio(min(ratios), percent), fmt_ratio(max(ratios), percent))
                  if len(ratios) > 1 else "one run")
        self.rows.append((figure, measured, reference, fmt_ratio(r, percent), spread, target, verdict))

    def within_repetition(self, figure, name, top, bottom, limit=None, percent=False, unit=""):
        """Times from one benchmark's repetitions alone: the sum of `top` over
        the sum of `bottom` (its own time is "ns", the others counters of ns
        per iteration), each run at its fastest repetition; the ratio column
        is the median of the runs'."""
        ratios, best = [], None
        for run in self.results.runs:
            record = run.fastest.get(name)
            if not record or any(record.get(k, 0) <= 0 for k in top + bottom):
                ratios.append(None)
                continue
            over, under = sum(record[k] for k in top), sum(record[k] for k in bottom)
            ratios.append(over / under)
            if best is None or record["ns"] < best[2]:
                best = (over, under, record["ns"])
        measured = fmt_time(best[0]) + unit if best else ""
        reference = fmt_time(best[1]) + unit if best else ""
        self._verdict_row(figure, ratios, measured, reference, limit, percent)

    def alongside(self, figure, name, counters, limit=None, per=1, unit=""):
        """A figure whose references ran in the same repetitions: each run
        gives the ratio of its fastest repetition to the references of that
        same repetition; the ratio column is their median."""
        ratios, best = self._alongside_runs(name, counters)
        measured = fmt_time(best[0] / per) + unit if best else ""
        reference = "%s%s (%s)" % (fmt_time(best[1] / per), unit, best[2]) if best else ""
        self._verdict_row(figure, ratios, measured, reference, limit)

    def alongside_quotient(self, figure, name, other, counters, limit=None, per=1, unit=""):
        """Two figures timed alongside the same references, compared by their
        ratios to them, run by run: each against its kernel in the state of
        the machine its own repetitions saw."""
        mine, best = self._alongside_runs(name, counters)
        theirs, other_best = self._alongside_runs(other, counters)
        quotients = [a / b if a is not None and b is not None else None for a, b in zip(mine, theirs)]
        measured = fmt_time(best[0] / per) + unit if best else ""
        reference = fmt_time(other_best[0] / per) + unit if other_best else ""
        self._verdict_row(figure, quotients, measured, reference, limit)

    @staticmethod
    def target_text(limit, percent=False):
        return ("<= %.0f %%" % (100 * limit)) if percent else ("<= %.2g x" % limit)

    def report(self, figure, value, reference="", target="reported", verdict="reported"):
        self.rows.append((figure, value, reference, "", "", target, verdict))

    def limit_check(self, figure, value, limit, text):
        ok = value < limit
        if not ok:
            self.misses += 1
        self.rows.append((figure, text, "", "", "", "< %.1f KiB" % (limit / 1024.0), "ok" if ok else "MISS"))


def pairs_or_single(name):
    return "pairs" if "/1/" in name or name.endswith("/1") else "one frame per turn"


def ideal(steady, block):
    """The fair kernel of a configuration: frame pairs or one frame per
    turn, whichever is faster in this run."""
    return ("BM_IdealVoice/%d/0/%d" % (steady, block), "BM_IdealVoice/%d/1/%d" % (steady, block))


def build(results):
    rep = Report(results)
    cmp = "  for comparison: "

    def steady(figure, name, steady_kind, block, limit):
        rep.ratio(figure, name, ideal(steady_kind, block), limit, per=block, unit="/frame",
                  ref_label=pairs_or_single)

    def steady_alongside(figure, short, kind, block, limit, held):
        """A steady configuration against its fair kernel in the same
        repetitions (the target), against the kernel with the steady test
        and the rounding switch there too, and as timed in repetitions of
        its own (`held`, against the kernel timed in its own)."""
        name = "BM_SteadyAlongside/%d/%d" % (kind, block)
        rep.alongside(figure, name, KERNELS, limit, per=block, unit="/frame")
        rep.alongside(cmp + "%s vs the fair kernel + the steady test + the rounding switch, in the same "
                      "repetitions (block %d)" % (short, block), name, FLOORS, per=block, unit="/frame")
        reference_kind = IN_LOOP if kind in (FILE_EDIT_OFF, WHOLE_LOOP, BEFORE_LOOP) else kind
        steady(cmp + "%s timed in repetitions of its own, vs the fair kernel in its own (block %d)" % (short, block),
               held, reference_kind, block, None)

    # Steady blocks in every configuration, against the fair kernel.
    for b, limit in ((64, 1.5), (256, 1.3), (1024, 1.3)):
        steady_alongside("steady block, pin defaults, inside the loop (block %d)" % b, "pin defaults", IN_LOOP, b, limit,
                         "BM_SteadyHeld/%d/%d" % (IN_LOOP, b))
    for b in BLOCKS:
        rep.ratio(cmp + "vs the first kernel, scalar, L and R only (block %d)" % b,
                  "BM_SteadyHeld/%d/%d" % (IN_LOOP, b), "BM_IdealKernel/%d" % b, per=b, unit="/frame")
        rep.ratio(cmp + "vs the first kernel in pairs, L and R only (block %d)" % b,
                  "BM_SteadyHeld/%d/%d" % (IN_LOOP, b), "BM_IdealKernelPaired/%d" % b, per=b, unit="/frame")
    for b in BLOCKS:
        rep.against_sum(cmp + "vs the fair kernel + the steady test + the rounding switch, each timed in its own "
                        "repetitions (block %d)" % b,
                        "BM_SteadyHeld/%d/%d" % (IN_LOOP, b),
                        (ideal(IN_LOOP, b), "BM_SteadyTestFloor/%d" % b, "BM_FloatControlSwitch"),
                        per=b, unit="/frame")
    for b in BLOCKS:
        rep.ratio(cmp + "the steady test alone, per frame (block %d)" % b, "BM_SteadyTestFloor/%d" % b,
                  ideal(IN_LOOP, b), per=b, unit="/frame", ref_label=pairs_or_single)
    steady_alongside("steady block, pin defaults, before the loop point (block 256)", "before the loop point", BEFORE_LOOP, 256, 1.3,
                     "BM_SteadyHeld/%d/256" % BEFORE_LOOP)
    # The two stretches in turn in one voice; and each against its kernel in
    # its own repetitions (the kernel does the same work in both stretches).
    rep.alongside("  before the loop point vs inside the loop, in turn in one voice (block 256)",
                  "BM_BeforeLoopAlongside/256", (("inside_ns", "inside the loop"),), 1.0, per=256, unit="/frame")
    rep.alongside_quotient(cmp + "before the loop point vs inside the loop, each against its fair kernel (block 256)",
                           "BM_SteadyAlongside/%d/256" % BEFORE_LOOP, "BM_SteadyAlongside/%d/256" % IN_LOOP,
                           KERNELS, per=256, unit="/frame")
    rep.ratio(cmp + "before the loop point vs inside the loop, each timed in repetitions of its own (block 256)",
              "BM_SteadyHeld/%d/256" % BEFORE_LOOP, "BM_SteadyHeld/%d/256" % IN_LOOP,
              per=256, unit="/frame")
    steady_alongside("steady block, pin defaults, inside the crossfade zone (block 256)", "crossfade zone", IN_FADE, 256, 2.5,
                     "BM_SteadyHeld/%d/256" % IN_FADE)
    steady_alongside("steady block, Loop Off (block 256)", "Loop Off", LOOP_OFF, 256, 1.3, "BM_SteadyHeld/%d/256" % LOOP_OFF)
    steady_alongside("steady block, Alternating (block 256)", "Alternating", ALTERNATING, 256, 1.3,
                     "BM_SteadyHeld/%d/256" % ALTERNATING)
    steady_alongside("steady block, mono file (block 256)", "mono file", MONO, 256, 1.3, "BM_SteadyHeld/%d/256" % MONO)
    # The same work as inside the loop: the file's loop is the whole
    # recording, and the crossfade of a fifth of the stretch before the loop
    # point is a fifth of a frame.
    steady_alongside("steady block, stereo file loaded by name, Edit Off (block 256)", "stereo file, Edit Off", FILE_EDIT_OFF, 256, 1.3,
                     "BM_SteadyHeld/%d/256" % FILE_EDIT_OFF)
    for b, limit in ((64, 1.5), (256, 1.3), (1024, 1.3)):
        steady_alongside("steady block, Loop Point 0, Crossfade 0 (block %d)" % b, "Loop Point 0, Crossfade 0", WHOLE_LOOP, b, limit,
                         "BM_SteadyBlock/%d" % b)

    for b in BLOCKS:
        rep.against_sum(cmp + "Loop Point 0, Crossfade 0 vs the fair kernel + the steady test + the rounding switch, "
                        "each timed in its own repetitions (block %d)" % b, "BM_SteadyBlock/%d" % b,
                        (ideal(IN_LOOP, b), "BM_SteadyTestFloor/%d" % b, "BM_FloatControlSwitch"),
                        per=b, unit="/frame")
    # What a process call costs whatever its length: a 64-frame block less a
    # sixteenth of a 1024-frame block.
    for label, name in (("pin defaults", "BM_SteadyHeld/%d/%%d" % IN_LOOP), ("Loop Point 0, Crossfade 0",
                                                                         "BM_SteadyBlock/%d")):
        short, _ = results.best(name % 64)
        long_, _ = results.best(name % 1024)
        kernel_short, _ = results.best(ideal(IN_LOOP, 64))
        kernel_long, _ = results.best(ideal(IN_LOOP, 1024))
        if None not in (short, long_, kernel_short, kernel_long):
            rep.report(cmp + "fixed cost of a steady process call, %s (64-frame block less 1/16 of a 1024-frame one)"
                       % label, fmt_time(short - long_ / 16),
                       "fair kernel: %s" % fmt_time(kernel_short - kernel_long / 16))
    # Which way of writing the fair kernel is faster.
    for kind, label in ((IN_LOOP, "inside the loop"), (IN_FADE, "crossfade zone"), (LOOP_OFF, "Loop Off"),
                        (ALTERNATING, "Alternating"), (MONO, "mono"), (PITCH_CHANGING, "rate every frame")):
        for b in (BLOCKS if kind in (IN_LOOP, PITCH_CHANGING) else (256,)):
            rep.ratio(cmp + "fair kernel %s, pairs vs one frame per turn (block %d)" % (label, b),
                      "BM_IdealVoice/%d/1/%d" % (kind, b), "BM_IdealVoice/%d/0/%d" % (kind, b),
                      per=b, unit="/frame")

    # Full blocks: held to the steady block's fair kernel, timed alongside it
    # in the same repetitions (BM_PitchChangingAlongside); against the kernel
    # that computes the rate in every frame there too, and timed apart, for
    # comparison.
    for kind, label, apart in ((IN_LOOP, "pin defaults", "BM_PitchChangingHeld/%d"),
                               (WHOLE_LOOP, "Loop Point 0, Crossfade 0", "BM_PitchChangingBlock/%d")):
        for b in BLOCKS:
            name = "BM_PitchChangingAlongside/%d/%d" % (kind, b)
            rep.alongside("full block, Pitch/Speed changing every frame, %s (block %d)" % (label, b), name,
                          KERNELS, 2.5, per=b, unit="/frame")
            rep.alongside(cmp + "full block, %s, vs the fair kernel computing the rate in every frame, in the same "
                          "repetitions (block %d)" % (label, b), name, RATE_KERNELS, per=b, unit="/frame")
            steady(cmp + "full block, %s, timed in repetitions of its own, vs the fair kernel in its own (block %d)"
                   % (label, b), apart % b, IN_LOOP, b, None)

    # Voices.
    # Timed alongside the kernel in the same repetitions (BM_VoicesAlongside),
    # as the steady configurations are; timed apart for comparison.
    for n in (1, 4, 16, 64, 256):
        voices = "%d voice%s" % (n, "" if n == 1 else "s")
        rep.alongside("%s of one recording, per voice-frame (block 256)" % voices, "BM_VoicesAlongside/%d" % n,
                      KERNELS, 1.3, per=256 * n, unit="/frame")
        rep.alongside(cmp + "%s vs the fair kernel + the steady test + the rounding switch on the voices' own "
                      "pins, in the same repetitions (block 256)" % voices, "BM_VoicesAlongside/%d" % n, FLOORS,
                      per=256 * n, unit="/frame")
        rep.ratio(cmp + "%s timed in repetitions of %s own, vs the fair kernel in its own (block 256)"
                  % (voices, "its" if n == 1 else "their"),
                  "BM_Voices/%d" % n, ("BM_IdealVoices/%d/0" % n, "BM_IdealVoices/%d/1" % n),
                  per=256 * n, unit="/frame", ref_label=pairs_or_single)
    for n in (1, 256):
        value, _ = results.best("BM_Voices/%d" % n)
        if value is not None:
            rep.report(cmp + "%d voice%s, voices per core" % (n, "" if n == 1 else "s"),
                       "%.0f" % (1e9 / (value / (256 * n)) / 44100.0))
    for b in BLOCKS:
        value, _ = results.best("BM_Clones64/%d" % b)
        if value is not None:
            per_frame = value / (64 * b)
            rep.report(cmp + "64 clones, voices per core (block %d)" % b,
                       "%.0f" % (1e9 / per_frame / 44100.0), fmt_time(per_frame) + "/voice-frame")
    mem = results.fastest.get("BM_CloneMemory")
    if mem is not None and "bytes_per_clone" in mem:
        rep.limit_check("memory per extra clone", mem["bytes_per_clone"], 16 * 1024,
                        "%.0f bytes" % mem["bytes_per_clone"])
    else:
        rep.report("memory per extra clone", "not measured", verdict="SKIPPED")

    # Recording and sleep.
    # A take keeps the crossing counts of the runs it writes (so that no
    # restart walks the recording): its floor stores the buffers and the
    # outputs and counts them again; the floor without the counts stays for
    # comparison.
    # The take is held to 1.2 x at 256 frames and above; a 64-frame block, like
    # every 64-frame figure, to 1.5 x: the call around a block, which no floor
    # here has, weighs most there (the floor and the call alone are a row of
    # their own).
    for b in BLOCKS:
        rep.ratio("replace take, recording (block %d)" % b, "BM_ReplaceTake/%d" % b,
                  ("BM_TakeIndexFloor/0/%d" % b, "BM_TakeIndexFloor/1/%d" % b), 1.5 if b == 64 else 1.2, per=b,
                  unit="/frame", ref_label=lambda n: "memcpy" if "/0/" in n else "one pass")
    for b in BLOCKS:
        rep.against_sum(cmp + "replace take vs its floor + the process call alone (block %d)" % b,
                        "BM_ReplaceTake/%d" % b,
                        (("BM_TakeIndexFloor/0/%d" % b, "BM_TakeIndexFloor/1/%d" % b), "BM_ProcessCallFloor/64"),
                        per=b, unit="/frame")
    for b in BLOCKS:
        rep.ratio(cmp + "replace take vs its stores alone, without the crossing counts (block %d)" % b,
                  "BM_ReplaceTake/%d" % b, ("BM_TakeFloor/0/%d" % b, "BM_TakeFloor/1/%d" % b), per=b,
                  unit="/frame", ref_label=lambda n: "memcpy" if "/0/" in n else "one pass")
    for b in BLOCKS:
        rep.ratio(cmp + "overdub take while a save's snapshot fills vs without a save (block %d)" % b,
                  "BM_OverdubTakeDuringSave/%d/iterations:600" % b, "BM_OverdubTake/%d" % b, per=b,
                  unit="/frame")
    for b in BLOCKS:
        rep.ratio(cmp + "replace take vs the bare copy (block %d)" % b, "BM_ReplaceTake/%d" % b,
                  "BM_BareCopy/%d" % b, per=b, unit="/frame")
    # The sleeping owner, timed alongside a playing block and its floor (the
    # wake scan alone and the process call alone) in the same repetitions
    # (BM_OwnerAsleepAlongside); timed apart for comparison.
    for b, limit in ((64, 0.08), (256, 0.05), (1024, 0.05)):
        name = "BM_OwnerAsleepAlongside/%d" % b
        rep.within_repetition("owner asleep, per block (block %d)" % b, name, ("ns",), ("playing_ns",), limit,
                              percent=True, unit="/block")
        rep.within_repetition(cmp + "the wake scan and the process call alone vs a playing block, in the same "
                              "repetitions (block %d)" % b, name, ("scan_ns", "call_ns"), ("playing_ns",),
                              percent=True, unit="/block")
        rep.within_repetition(cmp + "owner asleep vs the wake scan and the process call alone, in the same "
                              "repetitions (block %d)" % b, name, ("ns",), ("scan_ns", "call_ns"), unit="/block")
        rep.ratio(cmp + "owner asleep timed in repetitions of its own, vs a playing block in its own (block %d)" % b,
                  "BM_OwnerAsleep/%d" % b, "BM_SteadyBlock/%d" % b, unit="/block", percent=True)
        rep.ratio(cmp + "the wake scan alone timed in repetitions of its own, vs a playing block in its own "
                  "(block %d)" % b, "BM_AsleepFloor/%d" % b, "BM_SteadyBlock/%d" % b, unit="/block", percent=True)
    # Snaps far from the nearest rising zero crossing. The target is against
    # a normal block of as many voices, playing (BM_Voices): after the
    # restart the region of that take is frames 99 to 100, so the same
    # voices' block without a restart is a Loop Off pass that has ended and
    # stands, about a third of a playing block; it stays for comparison.
    for n in (1, 16):
        rep.ratio("restart of %d voice%s, 180 s take whose one rising crossing is at frame 100, "
                  "vs a playing block of as many voices (block 256)" % (n, "" if n == 1 else "s"),
                  "BM_RestartFarFromCrossing/%d" % n, "BM_Voices/%d" % n, 2.0, unit="/block")
        rep.ratio(cmp + "restart of %d voice%s vs the same voices' block without restart, standing at the end "
                  "of the region (block 256)" % (n, "" if n == 1 else "s"),
                  "BM_RestartFarFromCrossing/%d" % n, "BM_RestartFreeBlock/%d" % n, unit="/block")
    rep.alongside("Loop Point moving every frame with Find Zero X On, 15 s DC take, vs a steady frame (block 256)",
                  "BM_LoopPointSweepAlongside", (("steady_ns", "steady block"),), 5.0, per=256, unit="/frame")
    rep.ratio(cmp + "the Loop Point sweep and the steady frame, each timed in repetitions of its own (block 256)",
              "BM_LoopPointSweepOverDc", "BM_SteadyBlock/256", per=256, unit="/frame")
    switch, _ = results.best("BM_FloatControlSwitch")
    block64, _ = results.best("BM_SteadyBlock/64")
    if switch is not None:
        note = "%.1f %% of a playing 64-frame block" % (100.0 * switch / block64) if block64 else ""
        rep.report(cmp + "the frame loops' rounding switch, per process call", fmt_time(switch), note)

    # The chooser.
    rep.ratio("chooser, one MIDI message in to out vs the calls it must make",
              "BM_ChooserMidiMessage", "BM_ChooserCallsFloor", 1.2)
    rep.ratio(cmp + "chooser vs six bare indirect calls", "BM_ChooserMidiMessage", "BM_SixIndirectCalls")
    rep.ratio(cmp + "chooser vs one bare indirect call", "BM_ChooserMidiMessage", "BM_BareIndirectCall")

    # Files.
    rep.ratio("load 180 s stereo vs libsndfile raw reads + SSE2 conversion", "BM_WavLoad", "BM_SndfileReadRaw/1", 1.0)
    rep.ratio(cmp + "load vs plain chunked reads + SSE2 conversion", "BM_WavLoad", "BM_PlainChunkedReadConvert/1")
    rep.ratio(cmp + "load vs one whole read + SSE2 conversion", "BM_WavLoad", "BM_PlainWholeReadConvert/1")
    rep.ratio(cmp + "load vs one whole read into a buffer new for each load + SSE2 conversion", "BM_WavLoad",
              "BM_PlainWholeReadFreshBuffer")
    rep.ratio(cmp + "load vs libsndfile 16-bit chunks + plain conversion", "BM_WavLoad", "BM_SndfileReadShort")
    rep.ratio(cmp + "load vs plain chunked reads + plain conversion", "BM_WavLoad", "BM_PlainChunkedReadConvert/0")
    # A save fills a new file beside the target, flushes it to the disk and
    # moves it into place when it is whole; its floor does the same.
    rep.ratio("save 180 s stereo vs SSE2 clamp, round, write a new file, flush it, move it into place", "BM_WavSave",
              ("BM_ReplacingClampRoundWrite/0", "BM_ReplacingClampRoundWrite/1"), 1.0,
              ref_label=lambda n: "whole" if n.endswith("/0") else "64 KiB chunks")
    rep.ratio(cmp + "save vs SSE2 clamp, round, write over the target in place", "BM_WavSave",
              ("BM_PlainClampRoundWrite/1/0", "BM_PlainClampRoundWrite/1/1"),
              ref_label=lambda n: "whole" if n.endswith("/0") else "64 KiB chunks")
    rep.ratio(cmp + "save vs plain clamp, round, one write", "BM_WavSave", "BM_PlainClampRoundWrite/0/0")
    rep.ratio(cmp + "save vs libsndfile writing 16-bit from float chunks", "BM_WavSave", "BM_SndfileWrite")

    if results.has("BM_ReloadEndToEnd"):
        rep.report("reload end to end, 180 s stereo, on its thread (fastest)",
                   fmt_time(results.fastest["BM_ReloadEndToEnd"]["ns"]))
        rep.report("reload end to end, 180 s stereo, on its thread (slowest)",
                   fmt_time(results.slowest["BM_ReloadEndToEnd"]["ns"]))
    else:
        rep.report("reload end to end, 180 s stereo, on its thread", "not measured", verdict="SKIPPED")
    touch = results.fastest.get("BM_FirstTouchOfFreshBuffers")
    if touch is not None:
        note = "%.0f pages" % touch.get("pages", 0)
        if "faults" in touch:
            note += ", %.0f faults" % touch["faults"]
        rep.report(cmp + "first touch of two fresh 180 s buffers", fmt_time(touch["ns"]), note)

    # Hostile input on the audio thread.
    rep.ratio("WAV of a million 2-byte chunks, open vs reading it in pieces and stepping over the headers",
              "BM_ManyChunksOpen", "BM_ManyChunksPlainScan", 2.0)
    rep.ratio("40,000 events for one block, queued and delivered vs a list with a tail",
              "BM_QueueEventsForOneBlock", "BM_QueueEventsFloor", 5.0)
    return rep


def markdown_cell(text):
    return (text.replace("  for comparison: ", "&nbsp;&nbsp;for comparison: ")
            .replace("  before", "&nbsp;&nbsp;before"))


def print_markdown(reports, labels):
    """One table; with two reports (two targets) their columns side by side,
    row by row on the figure."""
    if len(reports) == 1:
        print("| figure | measured | reference | ratio | spread | target | met |")
        print("|---|---|---|---|---|---|---|")
        for row in reports[0].rows:
            cells = [markdown_cell(c) for c in row]
            if cells[-1] == "reported":
                cells[-1] = ""
            print("| " + " | ".join(cells) + " |")
        return
    first, second = reports
    by_figure = {row[0]: row for row in second.rows}
    figures = [row[0] for row in first.rows] + [row[0] for row in second.rows
                                                if row[0] not in {r[0] for r in first.rows}]
    by_first = {row[0]: row for row in first.rows}
    head = ["figure"]
    for label in labels:
        head += ["%s measured" % label, "reference", "ratio", "spread"]
    head += ["target"] + ["met (%s)" % label for label in labels]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    empty = ("", "", "", "", "", "", "")
    for figure in figures:
        a = by_first.get(figure, empty)
        b = by_figure.get(figure, empty)
        target = a[5] or b[5]
        verdicts = [("" if r[6] == "reported" else r[6]) for r in (a, b)]
        cells = [markdown_cell(figure)] + list(a[1:5]) + list(b[1:5]) + [target] + verdicts
        print("| " + " | ".join(cells) + " |")


def main(argv):
    groups = [[]]
    labels = ["x86-64"]
    for a in argv[1:]:
        if a == "--win32":
            groups.append([])
            labels.append("i686")
        elif not a.startswith("--"):
            groups[-1].append(a)
    groups = [(g, l) for g, l in zip(groups, labels) if g]
    if not groups:
        sys.stderr.write(__doc__)
        return 2
    reports = []
    all_results = []
    for paths, _ in groups:
        results = Results([Run(p) for p in paths])
        all_results.append((results, paths))
        reports.append(build(results))
    if "--markdown" in argv:
        print_markdown(reports, [l for _, l in groups])
    else:
        headers = ("figure", "measured", "reference", "ratio", "spread", "target", "")
        for rep, (results, paths), (_, label) in zip(reports, all_results, groups):
            if len(groups) > 1:
                print("%s\n" % label)
            widths = [max(len(str(r[i])) for r in rep.rows + [headers]) for i in range(len(headers))]
            line = "  ".join("%-*s" % (w, h) for w, h in zip(widths, headers))
            print(line)
            print("-" * len(line))
            for row in rep.rows:
                print("  ".join("%-*s" % (w, c) for w, c in zip(widths, row)))
            print()
            print("%d target(s) missed" % rep.misses if rep.misses else "every target met")
            for run, path in zip(results.runs, paths):
                c = run.context
                print("%s: %d CPUs at %.0f MHz, %s, %s" % (path, c.get("num_cpus", 0), c.get("mhz_per_cpu", 0),
                                                          c.get("executable", ""), c.get("date", "")))
            print()
    missed = sum(rep.misses for rep in reports)
    return 1 if missed and "--strict" in argv else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
