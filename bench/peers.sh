#!/usr/bin/env bash
# Times brelvan against the I/O floor (bench/io_floor.cpp) and against
# sed -i, perl -pi and sd on three generated datasets, and prints a
# Markdown table of medians, ratios and peak memory.
#
#   bench/peers.sh [WORKDIR]          (default /tmp/brelvan-peers)
#
# Environment: RUNS (timed runs per command, default 5), DATASETS (default
# "tree big dense"), TOOLS (default "brelvan floor floor-changed floor-huge floor-trunc sed perl sd";
# brelvan-nojournal and brelvan-durable time brelvan with --no-journal and with --durable),
# TAG (names this run's results, default "all").
#
# brelvan keeps its journal in WORKDIR/journal; the table's last column is the
# size of the journal a run of it leaves.
#
# WORKDIR receives the builds, the datasets (about 2 GiB, generated once and
# kept), one working copy at a time, and the results (hyperfine JSON files,
# peak memory, results.md). The table takes each tool's figures from the
# latest run that timed it, so that a run with fewer TOOLS and another TAG
# (say, brelvan and the floor after a change) updates their rows only. Each timed run works on a fresh copy of its
# dataset, made (and synced to disk) by hyperfine's --prepare, untimed. Before
# timing, each tool's output is compared once with brelvan's.
set -euo pipefail

REPO=$(cd "$(dirname "$0")/.." && pwd)
WORK=${1:-/tmp/brelvan-peers}
RUNS=${RUNS:-5}
DATASETS=${DATASETS:-tree big dense}
TOOLS=${TOOLS:-brelvan floor floor-changed floor-huge floor-trunc sed perl sd}
TAG=${TAG:-all}
mkdir -p "$WORK/bin" "$WORK/data" "$WORK/results"
WORK=$(cd "$WORK" && pwd)
RUN=$WORK/run

# The peers and the timing tools come from the Debian or Ubuntu archive.
need=()
for package in hyperfine sd time; do
    dpkg -s "$package" >/dev/null 2>&1 || need+=("$package")
done
if [ ${#need[@]} -gt 0 ]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi
for tool in hyperfine sed perl sd /usr/bin/time cmake g++ python3; do
    command -v "$tool" >/dev/null || { echo "peers.sh: $tool is missing" >&2; exit 1; }
done

. "$REPO/bench/common.sh"
build_brelvan
g++ -std=c++17 -O2 -Wall -Wextra -o "$WORK/bin/io_floor" "$REPO/bench/io_floor.cpp"
FLOOR=$WORK/bin/io_floor

# The search and replacement texts of each dataset; their occurrences never
# overlap or touch, so every tool must give the same bytes.
find_text() { case $1 in dense) echo foo ;; *) echo 'Vasia Pupkin' ;; esac; }
new_text() { case $1 in dense) echo quux ;; *) echo 'Old Nick' ;; esac; }

# The command line of one tool on one dataset, run in a shell; the working
# copy is $RUN.
command_of() {
    local tool=$1 find new
    find=$(find_text "$2")
    new=$(new_text "$2")
    case $tool in
        brelvan) echo "cd '$RUN' && '$BRELVAN' -R -src '$find' -dest '$new' '*.txt'" ;;
        brelvan-nojournal) echo "cd '$RUN' && '$BRELVAN' -R --no-journal -src '$find' -dest '$new' '*.txt'" ;;
        brelvan-durable) echo "cd '$RUN' && '$BRELVAN' -R --durable -src '$find' -dest '$new' '*.txt'" ;;
        floor) echo "cd '$RUN' && '$FLOOR' '$find' '$new' '*.txt'" ;;
        floor-changed) echo "cd '$RUN' && '$FLOOR' --changed '$find' '$new' '*.txt'" ;;
        floor-huge) echo "cd '$RUN' && '$FLOOR' --huge '$find' '$new' '*.txt'" ;;
        floor-trunc) echo "cd '$RUN' && '$FLOOR' --trunc '$find' '$new' '*.txt'" ;;
        sed) echo "find '$RUN' -name '*.txt' -print0 | xargs -0 sed -i 's/$find/$new/g'" ;;
        perl) echo "find '$RUN' -name '*.txt' -print0 | xargs -0 perl -pi -e 's/$find/$new/g'" ;;
        sd) echo "find '$RUN' -name '*.txt' -exec sd -s '$find' '$new' {} +" ;;
    esac
}

fresh_copy() { echo "rm -rf '$RUN' && cp -a '$WORK/data/$1' '$RUN' && sync"; }

# shellcheck disable=SC2086
generate_datasets $DATASETS

for set in $DATASETS; do
    echo "== checking outputs on $set" >&2
    rm -rf "$WORK/expected"
    cp -a "$WORK/data/$set" "$WORK/expected"
    (cd "$WORK/expected" && "$BRELVAN" -R -src "$(find_text "$set")" -dest "$(new_text "$set")" '*.txt' >/dev/null)
    if diff -rq "$WORK/data/$set" "$WORK/expected" >/dev/null; then
        echo "peers.sh: brelvan changed nothing in $set" >&2
        exit 1
    fi
    for tool in $TOOLS; do
        case $tool in brelvan*) continue ;; esac
        eval "$(fresh_copy "$set")"
        bash -c "$(command_of "$tool" "$set")" >/dev/null
        diff -rq "$WORK/expected" "$RUN" || { echo "peers.sh: $tool differs from brelvan on $set" >&2; exit 1; }
    done
    rm -rf "$WORK/expected"

    echo "== timing $set" >&2
    commands=()
    for tool in $TOOLS; do commands+=(-n "$tool" "$(command_of "$tool" "$set")"); done
    hyperfine --runs "$RUNS" --prepare "$(fresh_copy "$set")" \
        --export-json "$WORK/results/$set.$TAG.json" "${commands[@]}" >&2

    echo "== peak memory on $set" >&2
    for tool in $TOOLS; do
        eval "$(fresh_copy "$set")"
        rm -f "$BRELVAN_JOURNAL_DIR/last.journal"
        /usr/bin/time -v bash -c "$(command_of "$tool" "$set")" 2>&1 >/dev/null |
            sed -n 's/.*Maximum resident set size (kbytes): //p' >"$WORK/results/$set.$tool.rss"
        stat -c %s "$BRELVAN_JOURNAL_DIR/last.journal" >"$WORK/results/$set.$tool.journal" 2>/dev/null ||
            echo - >"$WORK/results/$set.$tool.journal"
    done
done
rm -rf "$RUN"

python3 - "$WORK/results" $DATASETS <<'EOF' | tee "$WORK/results/results.md"
import glob, json, os, sys
folder, sets = sys.argv[1], sys.argv[2:]
peers = ("sed", "perl", "sd")
print("| dataset | tool | median s | min s | max s | / floor | / floor-changed | / floor-huge | / fastest peer "
      "| peak RSS MiB | journal MiB |")
print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
for name in sets:
    rows = {}
    for path in sorted(glob.glob(os.path.join(folder, name + ".*.json")), key=os.path.getmtime):
        rows.update({r["command"]: r for r in json.load(open(path))["results"]})
    if not rows:
        continue
    floor = rows["floor"]["median"] if "floor" in rows else None
    changed = rows["floor-changed"]["median"] if "floor-changed" in rows else None
    huge = rows["floor-huge"]["median"] if "floor-huge" in rows else None
    fastest = min((rows[p]["median"] for p in peers if p in rows), default=None)
    for tool, r in rows.items():
        rss = open(os.path.join(folder, f"{name}.{tool}.rss")).read().strip()
        journal_path = os.path.join(folder, f"{name}.{tool}.journal")
        journal = open(journal_path).read().strip() if os.path.exists(journal_path) else "-"
        journal = f"{int(journal) / 2**20:.1f}" if journal.isdigit() else "-"
        ratio = lambda base: f"{r['median'] / base:.2f}" if base else "-"
        print(f"| {name} | {tool} | {r['median']:.3f} | {min(r['times']):.3f} | {max(r['times']):.3f} "
              f"| {ratio(floor)} | {ratio(changed)} | {ratio(huge)} | {ratio(fastest)} | {int(rss) / 1024:.1f} "
              f"| {journal} |")
EOF
