// What a run counts as it goes, for the summary line and the exit status.
#pragma once

#include <cstdint>

struct RunTotals {
    uint64_t FilesMatched;  // the entries found that are not directories
    uint64_t FilesRead;
    uint64_t FilesRewritten;  // or, in a dry run or a diff, that would be rewritten
    uint64_t OccurrencesReplaced;
    // Occurrences the plain engine's rule passed over, each right after a
    // replaced one, and the files that held them, of those rewritten.
    uint64_t OccurrencesPassedOver;
    uint64_t FilesPassedOver;
    uint64_t BinaryFilesSkipped;  // with --skip-binary
    uint64_t FilesDeclined;       // with --confirm: answered no or quit
    // The status a file that could not be put back leaves the run with: the
    // code of the first such failure, 0 while there is none.
    uint32_t DamageStatus;
};
