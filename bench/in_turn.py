#!/usr/bin/env python3
# Runs commands in turn, round by round, each on a fresh copy of a dataset
# (made and synced untimed), and prints for each its median wall time and
# user plus system time, and the median of its ratios to the first command
# taken within each round, with their least and greatest. On a shared
# machine, whose load changes from minute to minute, a ratio within a round
# says more than the ratio of two medians taken minutes apart.
#
#   bench/in_turn.py ROUNDS DATASET WORKCOPY NAME=COMMAND...
#
# Each command runs in WORKCOPY (removed and copied from DATASET before
# each run) through the shell, its output on /dev/null; the order of the
# commands is reversed every other round. For instance, with the datasets
# and builds of bench/peers.sh:
#
#   bench/in_turn.py 20 /tmp/brelvan-peers/data/tree /tmp/brelvan-peers/run \
#       "floor-changed=/tmp/brelvan-peers/bin/io_floor --changed 'Vasia Pupkin' 'Old Nick' '*.txt'" \
#       "brelvan=/tmp/brelvan-peers/build/brelvan -R -src 'Vasia Pupkin' -dest 'Old Nick' '*.txt'"
import os
import resource
import shutil
import statistics
import subprocess
import sys
import time


def run_once(command, dataset, copy):
    shutil.rmtree(copy, ignore_errors=True)
    subprocess.run(["cp", "-a", dataset, copy], check=True)
    os.sync()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(command, shell=True, cwd=copy, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def main():
    if len(sys.argv) < 5:
        sys.exit("usage: in_turn.py ROUNDS DATASET WORKCOPY NAME=COMMAND...")
    rounds, dataset, copy = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    commands = [argument.split("=", 1) for argument in sys.argv[4:]]
    times = {name: [] for name, _ in commands}
    for round_number in range(rounds):
        order = commands if round_number % 2 == 0 else commands[::-1]
        for name, command in order:
            times[name].append(run_once(command, dataset, copy))
    shutil.rmtree(copy, ignore_errors=True)
    first = commands[0][0]
    for name, _ in commands:
        line = [name]
        for kind, label in ((0, "wall"), (1, "user+system")):
            own = [t[kind] for t in times[name]]
            ratios = [a[kind] / b[kind] for a, b in zip(times[name], times[first])]
            line.append("%s median %.3f s, / %s %.2f (%.2f..%.2f)" % (
                label, statistics.median(own), first, statistics.median(ratios), min(ratios), max(ratios)))
        print(" | ".join(line))


main()
