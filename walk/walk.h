// Turning the file mask into a start directory and a name pattern, and
// walking the tree from there.
#pragma once

#include "rewrite/files.h"
#include "system/system.h"

// Splits the mask into its directory and the name pattern, left in
// PatternBuffer. DirectoryBuffer gets the directory's full path, by
// which reports name it; start (DirectoryBufferSize bytes) the path the
// walk opens it by. A relative mask's directory is opened from the working
// directory ("." for a bare pattern), never by the working directory's own
// path, whose components others may swap meanwhile; an absolute mask's
// directory is opened as written. A mask that cannot be resolved, or names
// no file (it ends in a separator, ".", or ".."), is reported.
bool ResolveTarget(const char* mask, char* start);

// Whether the path names a directory by its form: its last component is
// empty (it ends in a separator), "." or "..".
bool NamesDirectoryByForm(const char* path);

// Makes the directory at path the working directory and handles its
// matching files, with -R after walking each of its subdirectories; shown
// names it in reports. False, reported, when the directory cannot be
// entered; the working directory is then unchanged.
bool WalkDirectory(const char* path, const char* shown, RewriteRun* run);

// Opens a directory to enter it, or to come back to it, by its handle; a
// link is followed only when followLink is set.
sys::Handle OpenDirectory(const char* path, bool followLink);
