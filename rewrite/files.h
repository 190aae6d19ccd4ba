// Rewriting the files of the working directory that match a name pattern.
#pragma once

#include "base/options.h"
#include "console/question.h"
#include "rewrite/journal.h"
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
    // Where a file's old bytes go before it is written; null for a run
    // without a journal.
    Journal* Records;
    // With --confirm, the terminal each file's write is asked on; null
    // without.
    Questions* Asking;
    // The pairs file of --pairs where it is a file on disk: read before the
    // walk, it is the run's own as its output is, neither read nor written
    // again.
    FileIdentity PairsFile;
    uint8_t HasPairsFile;
    // The file list of --files-from likewise, where it is a file on disk.
    FileIdentity FileList;
    uint8_t HasFileList;
    // The pattern is a name from a file list, which stands for itself
    // alone, wildcards and all.
    uint8_t ListedName;
};

// Notes which files standard output and standard error go to.
void NoteOwnOutputs(RewriteRun* run);

// Loads, rewrites and writes back each matching file; one line per file
// that could be read, and one for each link, which is never followed. The
// files come from listing, a search for "*.*" in the working directory that
// has given its entries (see sys::FindFirstFileAgainA), which ProcessFiles
// ends; when there is none (sys::InvalidHandle), from a search of their
// own. False when no search could be opened, its error left as the last
// error. For a name from a file list, a report takes the place of each
// line a search would not give: the name is not there, or it is a
// directory or a special file.
bool ProcessFiles(const char* pattern, sys::Handle listing, RewriteRun* run);
