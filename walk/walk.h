// Turning the file mask into a start directory and a name pattern, and
// walking the tree from there.
#pragma once

// Splits the mask in PatternBuffer into DirectoryBuffer and the name pattern
// left in PatternBuffer. A mask that cannot be resolved, or names no file
// (it ends in a separator), is reported.
bool ResolveTarget();

// Makes directory the working directory and handles its matching files,
// with -R after walking each of its subdirectories. False, reported, when
// the directory cannot be entered; the working directory is then unchanged.
bool WalkDirectory(const char* directory);
