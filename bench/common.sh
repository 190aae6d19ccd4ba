# What the benchmark scripts share, sourced by them: the Release build of
# brelvan and the generated datasets, both kept under $WORK.

# Builds brelvan and the dataset generator; sets BRELVAN, and points its
# journal at a folder under $WORK rather than at the user's home.
build_brelvan() {
    export BRELVAN_JOURNAL_DIR=$WORK/journal
    mkdir -p -m 700 "$BRELVAN_JOURNAL_DIR"
    echo "== building (Release, -O2)" >&2
    cmake -S "$REPO" -B "$WORK/build" -DCMAKE_BUILD_TYPE=Release -DBRELVAN_TESTS=OFF >/dev/null
    cmake --build "$WORK/build" -j2 --target brelvan >/dev/null
    g++ -std=c++17 -O2 -Wall -Wextra -o "$WORK/bin/gen_data" "$REPO/bench/gen_data.cpp"
    BRELVAN=$WORK/build/brelvan
}

# Generates each dataset named once; the same bytes every time.
generate_datasets() {
    for set in "$@"; do
        if [ ! -e "$WORK/data/$set.done" ]; then
            echo "== generating $set" >&2
            rm -rf "$WORK/data/$set"
            "$WORK/bin/gen_data" "$set" "$WORK/data/$set"
            touch "$WORK/data/$set.done"
        fi
    done
}
