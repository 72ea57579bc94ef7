"""Summarises the start-up bench's raw lines ("<round> <program|reference> <json>"): medians
with min-max of each figure, and the median and min-max of the per-round ratio program /
reference (only rounds in which both launches succeeded). With --loading, the lines of the
loading mode (loading.sh): CPU per second of the tree and of each process."""

import json
import statistics
import sys

FIGURES = (("map_ms", "fork to first map", "ms"), ("paint_ms", "fork to mark painted", "ms"),
           ("pss_kib", "PSS of the process tree", "KiB"),
           ("cpu_ms", "CPU of the tree to paint + settle", "ms"),
           ("libraries_at_map", "libraries at first map", ""))


def spread(values, unit, digits):
    return (f"{statistics.median(values):.{digits}f} ({min(values):.{digits}f}-"
            f"{max(values):.{digits}f}){unit}")


def paired_rounds(path):
    runs = {}
    with open(path) as f:
        for line in f:
            round_, name, figures = line.split(" ", 2)
            runs.setdefault(int(round_), {})[name] = json.loads(figures)
    paired = [r for r in runs.values() if "program" in r and "reference" in r]
    if not paired:
        sys.exit("start-up bench: no round with both launches")
    print(f"{len(paired)} rounds; program = pelliward, reference = bare WebKitGTK window")
    return paired


def loading(path):
    paired = paired_rounds(path)
    seconds = min(r[n]["loading_s"] for r in paired for n in ("program", "reference"))
    print(f"CPU per second on the launch screen, load pending, over {seconds:.0f} s or more "
          "(cores)")
    print(f"{'':<34}{'program':>30}{'reference':>30}{'program / reference':>24}")
    program = [r["program"]["cpu_per_s"] for r in paired]
    reference = [r["reference"]["cpu_per_s"] for r in paired]
    ratios = [p / q for p, q in zip(program, reference)]
    print(f"{'process tree':<34}{spread(program, '', 3):>30}{spread(reference, '', 3):>30}"
          f"{spread(ratios, 'x', 2):>24}")
    names = sorted({name for r in paired for n in ("program", "reference")
                    for name in r[n]["cpu_per_s_by_process"]})
    for name in names:
        row = []
        for n in ("program", "reference"):
            values = [r[n]["cpu_per_s_by_process"].get(name, 0) for r in paired]
            row.append(spread(values, "", 3))
        print(f"  {name:<32}{row[0]:>30}{row[1]:>30}")
    processes = sorted({r[n]["processes"] for r in paired for n in ("program", "reference")})
    print(f"processes in the measured trees: {', '.join(map(str, processes))}")
    program = [r["program"]["request_ms"] for r in paired]
    reference = [r["reference"]["request_ms"] for r in paired]
    print(f"{'fork to the request held':<34}{spread(program, ' ms', 0):>30}"
          f"{spread(reference, ' ms', 0):>30}")


def main(path):
    paired = paired_rounds(path)
    print(f"{'figure':<34}{'program':>30}{'reference':>30}{'program / reference':>24}")

    for key, label, unit in FIGURES:
        program = [r["program"][key] for r in paired]
        reference = [r["reference"][key] for r in paired]
        ratios = [p / q for p, q in zip(program, reference)]
        digits = 1 if unit == "ms" and key != "cpu_ms" else 0
        suffix = f" {unit}" if unit else ""
        print(f"{label:<34}{spread(program, suffix, digits):>30}"
              f"{spread(reference, suffix, digits):>30}{spread(ratios, 'x', 2):>24}")
    print("CPU to paint + settle by process (median ms; the launched process is \"program\")")
    names = sorted({name for r in paired for n in ("program", "reference")
                    for name in r[n].get("cpu_ms_by_process", {})})
    for name in names:
        row = []
        for n in ("program", "reference"):
            values = [r[n].get("cpu_ms_by_process", {}).get(name, 0) for r in paired]
            row.append(f"{statistics.median(values):.0f}")
        print(f"  {name:<32}{row[0]:>30}{row[1]:>30}")
    processes = sorted({r[n]["processes"] for r in paired for n in ("program", "reference")})
    print(f"processes in the measured trees: {', '.join(map(str, processes))}")


if __name__ == "__main__":
    if sys.argv[1] == "--loading":
        loading(sys.argv[2])
    else:
        main(sys.argv[1])
