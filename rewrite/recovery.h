// Putting files back from journals: those a killed run left neither old
// nor new, at the start of every run that may write, and with --undo those
// the last run that changed files changed.
#pragma once

#include <cstdint>

#include "base/options.h"
#include "rewrite/journal.h"

struct RecoveryTotals {
    uint64_t PutBack;  // files written back
    uint64_t Left;     // files that could not be, reported
};

// Reads each journal in the journal's folder that no run holds (a killed
// run's) and puts back each file it left neither old nor new: the old
// bytes and the old size go back where the file is still the file recorded
// and holds what that run's write can have left there. Each file put back,
// and each one left, is said on standard error with its path. A journal
// whose files are all whole again is removed; one with a file left stays,
// set aside, and only keptToo (--recover) takes it up again. The writes
// go into journal, so that a killed recovery is recovered in turn.
RecoveryTotals RecoverLeftJournals(Journal* journal, bool keptToo);

// --undo: puts back every file the last run that changed files changed,
// where it is still the same file and holds exactly the bytes that run
// wrote; every other file is reported and left. With --dry-run names them,
// with --diff shows the change, and writes nothing. The writes go into
// journal, which then stands as the last run's: a second --undo takes the
// first back.
RecoveryTotals UndoLastRun(Journal* journal, const RunOptions& options);
