/*
 * Keeps a set of file identities, each the volume and index taken from the system's file
 * information, in an open-addressing table with linear probing, where an all-zero identity marks a
 * free slot. RecordRewrittenFile grows the table before it would pass half full, and Grow places
 * every kept identity again in the doubled table, so probing always reaches a free slot.
 */
#include "rewrite/rewritten_files.h"

#include <string.h>

#include "console/memory.h"

// A power of two, because SlotOf masks the hash with SlotCount - 1 (255 here).
const uint32_t FirstSlotCount = 256;

FileIdentity IdentityOf(const sys::FileInformation& information) {
    // The index joins the two 32-bit halves: high 1 and low 2 give 0x100000002.
    return {information.VolumeSerialNumber,
            static_cast<uint64_t>(information.FileIndexHigh) << 32 | information.FileIndexLow};
}

static uint32_t IdentityHash(const FileIdentity& identity) {
    uint64_t mixed = identity.Index * 0x9E3779B97F4A7C15u ^ identity.Volume * 0xC2B2AE3D27D4EB4Fu;
    // Folds the 64-bit mix to 32 bits by xoring its high half into its low half.
    return static_cast<uint32_t>(mixed ^ mixed >> 32);
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) { return a.Volume == b.Volume && a.Index == b.Index; }

// The identity's slot: where it is, or the free one where it belongs. The
// table is never more than half full.
static bool IsFree(const FileIdentity& slot) { return slot.Volume == 0 && slot.Index == 0; }

static FileIdentity* SlotOf(const RewrittenFiles* files, const FileIdentity& identity) {
    uint32_t mask = files->SlotCount - 1;
    // Probing moves to the next slot and wraps through the mask, from 255 back to 0 in a 256-slot
    // table.
    uint32_t slot = IdentityHash(identity) & mask;
    while (!IsFree(files->Slots[slot]) && !SameFile(files->Slots[slot], identity)) slot = (slot + 1) & mask;
    return &files->Slots[slot];
}

static void Grow(RewrittenFiles* files) {
    FileIdentity* old = files->Slots;
    uint32_t oldCount = files->SlotCount;
    files->SlotCount = oldCount ? oldCount * 2 : FirstSlotCount;
    uint64_t bytes = static_cast<uint64_t>(files->SlotCount) * sizeof(FileIdentity);
    files->Slots = reinterpret_cast<FileIdentity*>(AllocateBlock(bytes));
    memset(files->Slots, 0, static_cast<size_t>(bytes));
    for (uint32_t i = 0; i < oldCount; ++i)
        if (!IsFree(old[i])) *SlotOf(files, old[i]) = old[i];
    if (old) sys::GlobalFree(old);
}

bool IsRecorded(const RewrittenFiles* files, FileIdentity identity) {
    // An empty table has no slots to probe.
    return files->SlotCount != 0 && !IsFree(*SlotOf(files, identity));
}

bool RecordRewrittenFile(RewrittenFiles* files, FileIdentity identity) {
    // Grows when one more would pass half: Count 128 of 256 gives 129 times 2 = 258 > 256, so 512
    // slots. The first record grows the table from 0 to 256.
    if ((static_cast<uint64_t>(files->Count) + 1) * 2 > files->SlotCount) Grow(files);
    FileIdentity* slot = SlotOf(files, identity);
    // A duplicate leaves Count as it was.
    if (!IsFree(*slot)) return false;
    *slot = identity;
    ++files->Count;
    return true;
}

void ReleaseRewrittenFiles(RewrittenFiles* files) {
    // Zeroing after the free leaves SlotCount 0, so the next record starts a fresh 256-slot table.
    if (files->Slots) sys::GlobalFree(files->Slots);
    *files = {};
}
