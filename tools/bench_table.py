#!/usr/bin/env python3
"""Writes the benchmark table of README.md from the rows the benchmarks appended to a TSV file.

    tools/bench_table.py ROWS.tsv README.md

Rows: job, size, threads, ours at 1 thread (s), ours at all threads (s), peer, peer (s); negative = not
measured. The table replaces the lines between the two marker comments of the README. When a job and size
were measured more than once, the last row holds.
"""
import datetime
import os
import subprocess
import sys

BEGIN = "<!-- bench-table:begin -->"
END = "<!-- bench-table:end -->"


def seconds(v):
    if v < 0:
        return "—"
    return f"{v * 1e3:.1f} ms" if v < 1 else f"{v:.2f} s"


def table(rows):
    lines = ["| job | size | ours, 1 thread | ours, all threads | peer | peer time | ratio ours/peer |",
             "|---|---|---|---|---|---|---|"]
    for job, size, threads, one, alln, peer, peer_s in rows:
        best = alln if alln >= 0 else one
        ratio = "—"
        if best >= 0 and peer_s > 0:
            r = best / peer_s
            ratio = f"{r:.2f}" if r >= 0.1 else f"{r:.3f}"
        all_text = seconds(alln) + (f" ({threads})" if alln >= 0 else "")
        lines.append(f"| {job} | {size} | {seconds(one)} | {all_text} | {peer or '—'} | {seconds(peer_s)} | {ratio} |")
    try:
        revision = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True,
                                  check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        revision = "unknown"
    lines.append("")
    lines.append(f"Measured {datetime.date.today().isoformat()} at revision {revision} on {os.cpu_count()} hardware "
                 "threads; one run, peers in the same run.")
    return lines


def main(rows_path, readme_path):
    rows = {}
    with open(rows_path, encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 7:
                continue
            job, size, threads, one, alln, peer, peer_s = parts
            rows[(job, size)] = (job, size, int(threads), float(one), float(alln), peer, float(peer_s))
    with open(readme_path, encoding="utf-8") as f:
        text = f.read().split("\n")
    try:
        begin, end = text.index(BEGIN), text.index(END)
    except ValueError:
        sys.exit(f"{readme_path}: no '{BEGIN}' ... '{END}' section")
    text[begin + 1:end] = table(list(rows.values()))
    with open(readme_path, "w", encoding="utf-8") as f:
        f.write("\n".join(text))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
