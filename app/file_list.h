// The file list of --files-from and --files0-from: the names of the files a
// run handles in place of the masks' matches.
#pragma once

#include <cstdint>

#include "base/options.h"
#include "rewrite/rewritten_files.h"

struct FileList {
    // The list's bytes: each name handed out is ended by a zero byte in
    // place of its separator.
    char* Text;
    uint64_t Size;
    uint64_t Next;  // where the next name begins
    bool NulSeparated;
    // A list read from a file on disk, which the run must not rewrite.
    FileIdentity Identity;
    bool Identified;
};

// Reads the list whole, from standard input for "-", from the directory
// the run starts in and before any file is touched; a list that cannot be
// read ends the run, naming it.
void ReadFileList(const RunOptions& options, FileList* list);

// The next name of the list, terminated; empty names are skipped, and a CR
// right before a line's LF is no part of the name. Null at the list's end.
const char* NextListedName(FileList* list);

// Gives back what ReadFileList took.
void ReleaseFileList(FileList* list);
