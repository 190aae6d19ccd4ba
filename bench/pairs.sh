#!/usr/bin/env bash
# Times brelvan with several pairs (--pairs) against one pair, on the
# generated tree (bench/gen_data.cpp tree: about 20,000 files) and on one
# 256 MiB file (gen_data big, its first file), and prints each command's
# median and the ratio to one pair.
#
#   bench/pairs.sh [WORKDIR]          (default /tmp/brelvan-pairs)
#
# Environment: RUNS (timed runs per command, default 5).
#
# Each run must do the same work, so every pairs file comes with its
# reverse: a run replaces by one, the next by the other, each on a working
# copy of its own, and every run rewrites the same files by the same
# amount. One pair is "Vasia Pupkin" -> "Pupkin Vasia" (once per MiB in the
# big file, in about one file in ten of the tree); each other pair turns a
# lowercase word of six to eight letters into another (fixed generator
# start), as rare in the text as such words are. Needs hyperfine, cmake,
# g++, awk and python3.
set -euo pipefail

REPO=$(cd "$(dirname "$0")/.." && pwd)
WORK=${1:-/tmp/brelvan-pairs}
RUNS=${RUNS:-5}
mkdir -p "$WORK/bin" "$WORK/data" "$WORK/pairs" "$WORK/results"
WORK=$(cd "$WORK" && pwd)

for tool in hyperfine cmake g++ awk python3; do
    command -v "$tool" >/dev/null || { echo "pairs.sh: $tool is missing" >&2; exit 1; }
done

. "$REPO/bench/common.sh"
build_brelvan
generate_datasets tree big
rm -rf "$WORK/data/bigfile" && mkdir "$WORK/data/bigfile" && ln "$WORK/data/big/big0.txt" "$WORK/data/bigfile/"

# pairs/N.fwd and pairs/N.back: N pairs and their reverse. Both search
# for lowercase words alike, so that a run back costs what a run forth does.
make_pairs() {
    awk -v n="$1" 'function word(   w, len) {
            do {
                w = "";
                for (len = 6 + int(rand() * 3); length(w) < len;) w = w substr(letters, 1 + int(rand() * 24), 1);
            } while (w in seen);
            seen[w] = 1;
            return w;
        }
        BEGIN {
            srand(20240611);
            letters = "abcdeghijklmnpqrstuvwxyz";
            print "Vasia Pupkin\tPupkin Vasia";
            for (made = 1; made < n; ++made) print word() "\t" word();
        }' >"$WORK/pairs/$1.fwd"
    awk -F '\t' '{ print $2 "\t" $1 }' "$WORK/pairs/$1.fwd" >"$WORK/pairs/$1.back"
}

# The command that runs N pairs on its own working copy of a dataset,
# forward and back in turn.
command_of() {
    local set=$1 n=$2 run=$WORK/run.$1.$2
    echo "cd '$run' && if [ -e ../flag.$set.$n ]; then rm ../flag.$set.$n; p=back; else touch ../flag.$set.$n; p=fwd; fi && '$BRELVAN' --quiet -R --pairs '$WORK/pairs/$n.'\$p '*.txt'"
}

time_set() {
    local set=$1
    shift
    local commands=()
    for n in "$@"; do
        make_pairs "$n"
        rm -rf "$WORK/run.$set.$n" "$WORK/flag.$set.$n"
        cp -a "$WORK/data/$set" "$WORK/run.$set.$n"
        commands+=(-n "$n" "$(command_of "$set" "$n")")
    done
    echo "== timing $set: $* pairs" >&2
    hyperfine --runs "$RUNS" --warmup 2 --export-json "$WORK/results/$set.json" "${commands[@]}" >&2
    for n in "$@"; do rm -rf "$WORK/run.$set.$n" "$WORK/flag.$set.$n"; done
}

time_set tree 1 10 100 10000
time_set bigfile 1 10

python3 - "$WORK/results" <<'PY' | tee "$WORK/results/results.md"
import json, os, sys
print("| dataset | pairs | median s | min s | max s | / one pair |")
print("|---|---:|---:|---:|---:|---:|")
for name in ("tree", "bigfile"):
    rows = json.load(open(os.path.join(sys.argv[1], name + ".json")))["results"]
    one = rows[0]["median"]
    for r in rows:
        print(f"| {name} | {r['command']} | {r['median']:.3f} | {min(r['times']):.3f} | {max(r['times']):.3f} "
              f"| {r['median'] / one:.2f} |")
PY
