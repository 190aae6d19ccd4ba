// What a run shows of a file besides its Processed line: the dry run's
// line, the diff and the line of --list-changed, which name it by its path
// from the directory the run started in.
#pragma once

#include <cstdint>

#include "rewrite/files.h"

// The dry run's line: the path, then the occurrences that would be
// replaced.
void ShowWouldChange(const RewriteRun& run, const char* name, uint64_t occurrences);

// The unified diff of the file in hand (InputBuffer, FileSize) and its new
// content, made whole in OutputBuffer; a file that holds a zero byte gets
// one line instead, and one too large for the diff a report.
void ShowDiff(const RewriteRun& run, const char* name, const ContentChange& change);

// --list-changed: the path of a file that changed (or would change), ended
// by LF, or with --null by a zero byte.
void ShowChanged(const RewriteRun& run, const char* name);

// The question of --confirm, before its choices: "Write PATH?".
void ShowQuestion(const RewriteRun& run, const char* name);
