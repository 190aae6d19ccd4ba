// Rewriting the files of the working directory that match a name pattern.
#pragma once

#include "base/options.h"
#include "rewrite/replacement.h"
#include "rewrite/rewritten_files.h"
#include "rewrite/totals.h"

// What the rewrite carries from file to file through a run.
struct RewriteRun {
    const RunOptions* Options;
    RunTotals* Totals;
    RewrittenFiles* Rewritten;
    // Standard output and standard error where they are files, which the
    // run must neither read nor write.
    FileIdentity OwnOutputs[2];
    uint32_t OwnOutputCount;
    // The directory being processed, relative to the one the run started
    // in: "" for that one itself, no trailing separator (a root keeps its
    // own). The program's own lines name a file by it and the file's name.
    const char* RelativeDirectory;
    Replacement Replacing;
};

// Notes which files standard output and standard error go to.
void NoteOwnOutputs(RewriteRun* run);

// Loads, rewrites and writes back each matching file; one line per file
// that could be read, and one for each link, which is never followed. The
// files come from listing, a search for "*.*" in the working directory that
// has given its entries (see sys::FindFirstFileAgainA), which ProcessFiles
// ends; when there is none (sys::InvalidHandle), from a search of their
// own. False when no search could be opened, its error left as the last
// error.
bool ProcessFiles(const char* pattern, sys::Handle listing, RewriteRun* run);
