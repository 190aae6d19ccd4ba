// Turning the file mask into a start directory and a name pattern, and
// walking the tree from there.
#pragma once

#include "rewrite/files.h"
#include "system/system.h"

// Splits the mask in PatternBuffer into DirectoryBuffer and the name pattern
// left in PatternBuffer. A mask that cannot be resolved, or names no file
// (it ends in a separator, ".", or ".."), is reported.
bool ResolveTarget();

// Makes directory the working directory and handles its matching files,
// with -R after walking each of its subdirectories. False, reported, when
// the directory cannot be entered; the working directory is then unchanged.
bool WalkDirectory(const char* directory, RewriteRun* run);

// Opens a directory to enter it, or to come back to it, by its handle; a
// link is followed only when followLink is set.
sys::Handle OpenDirectory(const char* path, bool followLink);
