// The files a run has rewritten, by identity: a file reached again under
// another name is not rewritten twice.
#pragma once

#include <cstdint>

#include "system/system.h"

// A file itself, whatever name or link it is reached by.
struct FileIdentity {
    uint64_t Volume;
    uint64_t Index;
};

// An open-addressing hash table that grows by doubling; all zero when
// empty. A free slot is all zero: no file has index 0 on volume 0 (inode 0
// is never used).
struct RewrittenFiles {
    FileIdentity* Slots;
    uint32_t SlotCount;  // a power of two, or 0 before the first
    uint32_t Count;
};

FileIdentity IdentityOf(const sys::FileInformation& information);

bool SameFile(const FileIdentity& a, const FileIdentity& b);

// Whether the file was recorded.
bool IsRecorded(const RewrittenFiles* files, FileIdentity identity);

// Records the file; false when it was recorded already. A table that must
// grow and cannot ends the run as "Memory allocation error".
bool RecordRewrittenFile(RewrittenFiles* files, FileIdentity identity);

// Gives the table's memory back; it is empty again.
void ReleaseRewrittenFiles(RewrittenFiles* files);
