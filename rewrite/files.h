// Rewriting the files of the working directory that match a name pattern.
#pragma once

#include "base/options.h"
#include "rewrite/replacement.h"
#include "rewrite/rewritten_files.h"
#include "rewrite/totals.h"

// A file the run must neither read nor write, and the report that says so.
struct OwnFile {
    FileIdentity Identity;
    const char* Message;
};

// What the rewrite carries from file to file through a run.
struct RewriteRun {
    const RunOptions* Options;
    RunTotals* Totals;
    RewrittenFiles* Rewritten;
    // Standard output and standard error where they are files, the pairs
    // file and the file list.
    OwnFile OwnFiles[4];
    uint32_t OwnFileCount;
    // The directory being processed, relative to the one the run started
    // in: "" for that one itself, no trailing separator (a root keeps its
    // own). The program's own lines name a file by it and the file's name.
    const char* RelativeDirectory;
    Replacement Replacing;
    // The pattern is a name from a file list, which stands for itself
    // alone, wildcards and all.
    bool ListedName;
};

// Notes which files standard output and standard error go to.
void NoteOwnOutputs(RewriteRun* run);

// Notes a file the run reads for itself (the pairs file, the file list):
// rewritten, it would change what the run does.
void NoteOwnInput(RewriteRun* run, FileIdentity identity);

// Loads, rewrites and writes back each matching file; one line per file
// that could be read, and one for each link, which is never followed.
// False when the search could not be opened, its error left as the last
// error. For a name from a file list, a report takes the place of each
// line a search would not give: the name is not there, or it is a
// directory or a special file.
bool ProcessFiles(const char* pattern, RewriteRun* run);
