#!/usr/bin/env bash
# Runs the engine benchmark and prints, for each case, the engine's and
# memcpy's time and throughput and the ratio engine time / memcpy time.
# Each time is the least CPU time of several repetitions: on a shared
# machine that is the run least disturbed by other work.
#
#   bench/engine_ratios.sh [BUILD_DIR] [benchmark options...]
#
# BUILD_DIR defaults to build-bench; options such as --benchmark_filter are
# passed on.
set -euo pipefail
build=${1:-build-bench}
shift || true
"$build/bench/engine_bench" --benchmark_repetitions=5 --benchmark_min_time=0.2 \
    --benchmark_format=csv "$@" 2>/dev/null |
awk -F, '
    $1 ~ /^"[A-Za-z0-9]+\/[A-Za-z0-9]+\/[0-9]+MiB"$/ {
        gsub(/"/, "", $1)
        split($1, part, "/")          # engine variant or Memcpy, case, size
        key = part[2] "/" part[3]
        if (!(key in size)) { size[key] = part[3] + 0; keys[++count] = key }
        if (part[1] != "Memcpy" && !((part[1], key) in best)) rows[key] = rows[key] " " part[1]
        time = $4 + 0                 # CPU time, in the unit of column 5 (ms)
        if (!((part[1], key) in best) || time < best[part[1], key]) best[part[1], key] = time
    }
    END {
        printf "%-20s %-10s %10s %10s %10s %10s %7s\n", "case", "engine", "ms", "GiB/s", "memcpy ms", "GiB/s", "ratio"
        for (i = 1; i <= count; ++i) {
            k = keys[i]; m = best["Memcpy", k]
            n = split(rows[k], variant, " ")
            for (j = 1; j <= n; ++j) {
                e = best[variant[j], k]
                printf "%-20s %-10s %10.2f %10.2f %10.2f %10.2f %7.2f\n", k, variant[j], e, size[k] / 1024 / (e / 1000),
                       m, size[k] / 1024 / (m / 1000), e / m
            }
        }
    }'
