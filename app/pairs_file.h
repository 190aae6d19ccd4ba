// The pairs a run replaces through the matcher: those of the pairs file
// (--pairs), then -src with -dest.
#pragma once

#include <cstdint>

#include "base/options.h"
#include "rewrite/pair_replacer.h"
#include "rewrite/rewritten_files.h"

struct RunPairs {
    PairSet Set;
    PairText* Pairs;
    uint32_t* Lines;  // by pair: its line in the pairs file, 0 for -src
    char* Text;       // the pairs file's bytes, which the pairs point into
    Matcher* Built;
    FileIdentity FileItself;  // the pairs file, where it is a file on disk
    uint8_t FromDisk;
};

// With --pairs, --word, --ignore-case or --adjacent, reads the pairs file (its name
// taken from the working directory), adds -src with -dest, and builds the
// matcher. A pairs file that cannot be read, or a set of pairs that is
// refused, ends the run, naming the file and the line. False when the run
// uses the plain engine: none of these options, or no pair at all.
bool PreparePairs(const RunOptions& options, RunPairs* pairs);

// Gives back what PreparePairs took; pairs stays all zero after it.
void ReleasePairs(RunPairs* pairs);

// The summary's line per pair: where the pair stands and its occurrences.
void PrintPairCounts(const RunPairs& pairs, bool dryRun);
