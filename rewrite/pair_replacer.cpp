/*
 * Turns the matcher's occurrences into new content. ReplacePairsSome streams the input into an
 * output window, copying the gap before each occurrence and then its replacement; the PairReplacer
 * that StartPairReplacer sets up keeps the position and the next occurrence between calls.
 * MeasurePairs and PairsChangeContent walk the same occurrences without writing anything.
 * SettlePairCounts folds a file's per-pair counts into the run's.
 */
#include "rewrite/pair_replacer.h"

#include <string.h>

void StartPairReplacer(PairReplacer* replacer, const PairSet* set, const uint8_t* input, size_t size,
                       const Match& first, uint64_t* counts) {
    replacer->Set = set;
    replacer->Input = input;
    replacer->Size = size;
    replacer->From = first.Offset;
    replacer->Next = first;
    replacer->HasNext = true;
    replacer->Count = 0;
    replacer->Counts = counts;
}

// Appends the next occurrence's replacement at output[*used] when it fits
// in room, and finds the occurrence after it.
static bool TakeOccurrence(PairReplacer* r, uint8_t* output, size_t room, size_t* used) {
    const PairText& pair = r->Set->Pairs[r->Next.Pair];
    // A replacement is written whole or not at all; when it does not fit, nothing moves, and a
    // later call with fresh room takes it again.
    if (pair.ReplaceLength > room - *used) return false;
    if (pair.ReplaceLength != 0) memcpy(output + *used, pair.Replace, pair.ReplaceLength);
    *used += pair.ReplaceLength;
    ++r->Count;
    if (r->Counts) ++r->Counts[r->Next.Pair];
    // Resuming past the occurrence keeps its replacement from being searched again.
    r->From = r->Next.Offset + r->Next.Length;
    r->HasNext = FindNextMatch(r->Set->Finder, r->Input, r->Size, r->From, &r->Next);
    return true;
}

size_t ReplacePairsSome(PairReplacer* r, uint8_t* output, size_t room) {
    size_t used = 0;
    while (used < room) {
        const size_t gapEnd = r->HasNext ? r->Next.Offset : r->Size;
        // No gap is left before the occurrence or the end: take the occurrence, or stop when none
        // remains or it does not fit.
        if (r->From == gapEnd) {
            if (!r->HasNext || !TakeOccurrence(r, output, room, &used)) break;
            continue;
        }
        // The gap is clipped to the room left, e.g. a 10-byte gap with 4 bytes of room copies 4,
        // leaving From 6 bytes short of the occurrence.
        const size_t gap = gapEnd - r->From < room - used ? gapEnd - r->From : room - used;
        memcpy(output + used, r->Input + r->From, gap);
        r->From += gap;
        used += gap;
    }
    return used;
}

static bool ReplacementDiffers(const PairText& pair, const uint8_t* input, const Match& match) {
    // The lengths are compared first, so memcmp only runs when both spans are match.Length bytes.
    return pair.ReplaceLength != match.Length || memcmp(pair.Replace, input + match.Offset, match.Length) != 0;
}

bool PairsChangeContent(const PairSet* set, const uint8_t* input, size_t size, const Match& first) {
    Match match = first;
    do {
        if (ReplacementDiffers(set->Pairs[match.Pair], input, match)) return true;
    } while (FindNextMatch(set->Finder, input, size, match.Offset + match.Length, &match));
    return false;
}

PairsMeasure MeasurePairs(const PairSet* set, const uint8_t* input, size_t size, uint64_t* counts) {
    PairsMeasure measure = {0, size, false};
    Match match;
    for (size_t from = 0; FindNextMatch(set->Finder, input, size, from, &match); from = match.Offset + match.Length) {
        const PairText& pair = set->Pairs[match.Pair];
        ++measure.Count;
        if (counts) ++counts[match.Pair];
        // Each occurrence's length is traded for its replacement's, e.g. size 10 with a 3-byte
        // occurrence replaced by 5 bytes gives 12.
        measure.Length = measure.Length - match.Length + pair.ReplaceLength;
        if (!measure.Changes) measure.Changes = ReplacementDiffers(pair, input, match);
    }
    return measure;
}

void SettlePairCounts(const PairSet* set, bool counted) {
    if (!set || !set->FileCounts) return;
    for (uint32_t i = 0; i < set->Count; ++i) {
        // FileCounts is cleared either way, so the next file starts from zero.
        if (counted) set->RunCounts[i] += set->FileCounts[i];
        set->FileCounts[i] = 0;
    }
}
