// What a run counts as it goes, for the summary line and the exit status.
#pragma once

#include <cstdint>

struct RunTotals {
    uint64_t FilesMatched;  // the entries found that are not directories
    uint64_t FilesRead;
    uint64_t FilesRewritten;  // or, in a dry run or a diff, that would be rewritten
    uint64_t OccurrencesReplaced;
    // The status a file that could not be put back leaves the run with: the
    // code of the first such failure, 0 while there is none.
    uint32_t DamageStatus;
};
