#!/usr/bin/env python3
"""Reads the JSON that tamsorel_bench wrote and prints every figure against
its reference: the ratio, the target, and whether it is met.

Each benchmark's time is the fastest of its repetitions (other work on the
machine only ever adds time). Engine figures compare per-iteration times of
the same block size, so they are ratios of time per voice-frame.

    scripts/bench_report.py build/bench.json [--markdown] [--strict]

--markdown prints the table as Markdown (for docs/performance.md);
--strict exits with status 1 when a target is missed.
"""

import json
import sys

BLOCKS = (64, 256, 1024)


def normalise(name):
    """The benchmark's own name and arguments, without the options Google
    Benchmark appends (/real_time, /iterations:1, ...)."""
    parts = [p for p in name.split("/") if p != "real_time" and ":" not in p]
    return "/".join(parts)


def load(path):
    """The fastest repetition of each benchmark (time in ns, and its record),
    and the slowest one's record."""
    with open(path) as f:
        data = json.load(f)
    best = {}
    counters = {}
    slowest = {}
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" or b.get("error_occurred"):
            continue
        name = normalise(b.get("run_name", b["name"]))
        ns = b["real_time"] * scale[b.get("time_unit", "ns")]
        b["ns"] = ns
        if name not in best or ns < best[name]:
            best[name] = ns
            counters[name] = b
        if name not in slowest or ns > slowest[name]["ns"]:
            slowest[name] = b
    return best, counters, slowest, data.get("context", {})


def fmt_time(ns):
    if ns >= 1e6:
        return "%.2f ms" % (ns / 1e6)
    if ns >= 1e3:
        return "%.2f us" % (ns / 1e3)
    return "%.2f ns" % ns


class Report:
    def __init__(self, best, counters):
        self.best = best
        self.counters = counters
        self.rows = []  # (figure, value, reference, ratio text, target text, verdict)
        self.misses = 0

    def ratio(self, figure, name, ref, limit, per=1, unit_note="", percent=False):
        if name not in self.best or ref not in self.best:
            self.rows.append((figure, "not measured", "", "", self.target_text(limit, percent), "SKIPPED"))
            return
        value, reference = self.best[name] / per, self.best[ref] / per
        r = value / reference
        ok = r <= limit
        if not ok:
            self.misses += 1
        ratio_text = ("%.1f %%" % (100 * r)) if percent else ("%.2f x" % r)
        self.rows.append((figure, fmt_time(value) + unit_note, fmt_time(reference) + unit_note,
                          ratio_text, self.target_text(limit, percent), "ok" if ok else "MISS"))

    def compare(self, figure, name, ref, per=1, unit_note=""):
        """A ratio shown for information, with no target."""
        if name not in self.best or ref not in self.best:
            return
        value, reference = self.best[name] / per, self.best[ref] / per
        self.rows.append((figure, fmt_time(value) + unit_note, fmt_time(reference) + unit_note,
                          "%.2f x" % (value / reference), "reported", "reported"))

    @staticmethod
    def target_text(limit, percent=False):
        return ("<= %.0f %%" % (100 * limit)) if percent else ("<= %.2g x" % limit)

    def report(self, figure, value, reference="", target="reported", verdict="reported"):
        self.rows.append((figure, value, reference, "", target, verdict))

    def limit_check(self, figure, value, limit, text, ratio_text=""):
        ok = value < limit
        if not ok:
            self.misses += 1
        self.rows.append((figure, text, "", ratio_text, "< %s" % fmt_bytes(limit), "ok" if ok else "MISS"))


def fmt_bytes(n):
    return "%.1f KiB" % (n / 1024.0)


def build(best, counters, slowest):
    rep = Report(best, counters)
    for b in BLOCKS:
        rep.ratio("steady block, Loop On, constant pitch (block %d)" % b,
                  "BM_SteadyBlock/%d" % b, "BM_IdealKernel/%d" % b, 1.5, per=b, unit_note="/frame")
    for b in BLOCKS:
        rep.ratio("full block, Pitch/Speed changing every frame (block %d)" % b,
                  "BM_PitchChangingBlock/%d" % b, "BM_IdealKernel/%d" % b, 3.0, per=b, unit_note="/frame")
    for b in BLOCKS:
        rep.ratio("replace take, recording (block %d)" % b,
                  "BM_ReplaceTake/%d" % b, "BM_BareCopy/%d" % b, 2.0, per=b, unit_note="/frame")
    for b in BLOCKS:
        rep.compare("  for comparison: replace take vs copy + the five outputs + Record (block %d)" % b,
                    "BM_ReplaceTake/%d" % b, "BM_TakeFloor/%d" % b, per=b, unit_note="/frame")
    for b in BLOCKS:
        rep.ratio("owner asleep, per block (block %d)" % b,
                  "BM_OwnerAsleep/%d" % b, "BM_SteadyBlock/%d" % b, 0.05, unit_note="/block", percent=True)
    if "BM_FloatControlSwitch" in best:
        switch = best["BM_FloatControlSwitch"]
        note = ""
        if "BM_SteadyBlock/64" in best:
            note = "%.1f %% of a playing 64-frame block" % (100.0 * switch / best["BM_SteadyBlock/64"])
        rep.report("  for comparison: the frame loops' rounding switch, per process call", fmt_time(switch), note)
    for b in BLOCKS:
        name = "BM_Clones64/%d" % b
        if name in best:
            ns_per_voice_frame = best[name] / (64 * b)
            voices = 1e9 / ns_per_voice_frame / 44100.0
            rep.report("64 clones playing one recording (block %d)" % b,
                       "%.0f voices per core" % voices, fmt_time(ns_per_voice_frame) + "/voice-frame")
        else:
            rep.report("64 clones playing one recording (block %d)" % b, "not measured", verdict="SKIPPED")
    mem = counters.get("BM_CloneMemory")
    if mem is not None and "bytes_per_clone" in mem:
        rep.limit_check("memory per extra clone", mem["bytes_per_clone"], 16 * 1024,
                        "%.0f bytes" % mem["bytes_per_clone"])
    else:
        rep.report("memory per extra clone", "not measured", verdict="SKIPPED")

    rep.ratio("load 180 s stereo (openForReading + readFrames) vs libsndfile 16-bit chunks",
              "BM_WavLoad", "BM_SndfileReadShort", 1.0)
    rep.ratio("load 180 s stereo vs plain chunked read + conversion",
              "BM_WavLoad", "BM_PlainChunkedReadConvert", 1.3)

    touch = counters.get("BM_FirstTouchOfFreshBuffers")
    if "BM_ReloadEndToEnd" in best:
        fault_ns = touch["time_per_fault"] * 1e9 if touch is not None and "time_per_fault" in touch else 0.0
        # Whether a reload's buffers are fresh pages depends on what the heap
        # kept from the one before: the fastest and the slowest repetition.
        for label, record in (("fastest", counters["BM_ReloadEndToEnd"]),
                              ("slowest", slowest["BM_ReloadEndToEnd"])):
            faults = record.get("faults_per_reload", 0.0)
            share = "%.0f faults x %.2f us = %.0f %% in page faults" % (
                faults, fault_ns / 1e3, 100.0 * faults * fault_ns / record["ns"]) if fault_ns else ""
            rep.report("reload end to end, 180 s stereo, on its thread (%s)" % label, fmt_time(record["ns"]), share)
    else:
        rep.report("reload end to end, 180 s stereo, on its thread", "not measured", verdict="SKIPPED")

    rep.ratio("save 180 s stereo (writeFrames + finishWriting) vs plain clamp, round, write",
              "BM_WavSave", "BM_PlainClampRoundWrite", 1.2)
    rep.compare("  for comparison: save vs libsndfile writing 16-bit from float chunks",
                "BM_WavSave", "BM_SndfileWrite")
    rep.ratio("chooser, one MIDI message in to out vs a bare indirect call",
              "BM_ChooserMidiMessage", "BM_BareIndirectCall", 3.0, unit_note="")
    rep.compare("  for comparison: chooser vs the six calls a message makes, bare",
                "BM_ChooserMidiMessage", "BM_SixIndirectCalls")
    return rep


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    if len(args) != 1:
        sys.stderr.write(__doc__)
        return 2
    best, counters, slowest, context = load(args[0])
    rep = build(best, counters, slowest)
    headers = ("figure", "measured", "reference", "ratio", "target", "")
    if "--markdown" in argv:
        print("| " + " | ".join(headers[:-1]) + " | met |")
        print("|" + "---|" * len(headers))
        for row in rep.rows:
            print("| " + " | ".join(row) + " |")
    else:
        widths = [max(len(str(r[i])) for r in rep.rows + [headers]) for i in range(len(headers))]
        line = "  ".join("%-*s" % (w, h) for w, h in zip(widths, headers))
        print(line)
        print("-" * len(line))
        for row in rep.rows:
            print("  ".join("%-*s" % (w, c) for w, c in zip(widths, row)))
        print()
        print("%d target(s) missed" % rep.misses if rep.misses else "every target met")
        if context:
            print("measured on %d CPUs at %.0f MHz, %s" % (context.get("num_cpus", 0),
                                                          context.get("mhz_per_cpu", 0),
                                                          context.get("date", "")))
    return 1 if rep.misses and "--strict" in argv else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
