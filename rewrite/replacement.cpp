/*
 * Sends each request about the replacement to one of two engines, chosen by whether Pairs is null:
 * the plain engine's search and Replacer, or the pair set's matcher and PairReplacer. StartContent
 * records that choice in the ContentMaker, and MakeNextWindow, ContentIsWhole and the counts read
 * it back, so StartContent comes first for each file. MeasureChange and MakeWholeContent work on a
 * whole buffer at once instead of window by window.
 */
#include "rewrite/replacement.h"

#include <string.h>

Replacement PlainReplacement(TextValue search, TextValue replace) { return Replacement{search, replace, nullptr}; }

bool MayReplaceIn(const Replacement& replacement, size_t size) {
    // With pairs, any file with a byte may match, since their texts' lengths are not weighed here.
    // The plain engine needs a nonempty search that fits, so search "abc" in a 2-byte file gives
    // false.
    if (replacement.Pairs) return size != 0;
    return replacement.Search.Length != 0 && size >= replacement.Search.Length;
}

bool LengthCanChange(const Replacement& replacement) {
    if (replacement.Pairs) return replacement.Pairs->SameLengths == 0;
    return replacement.Search.Length != replacement.Replace.Length;
}

size_t LeastWindow(const Replacement& replacement) {
    if (replacement.Pairs) return replacement.Pairs->LongestReplacement + size_t{1};
    return 2 * ReplacerRoom(replacement.Search.Length, replacement.Replace.Length) + replacement.Search.Length;
}

// Occurrences change the content unless the replacement is the search text
// itself.
static bool PlainReplacementChanges(const Replacement& replacement) {
    // The lengths are compared first, so memcmp only runs when both texts hold Search.Length
    // bytes.
    return replacement.Replace.Length != replacement.Search.Length ||
           memcmp(replacement.Replace.Start, replacement.Search.Start, replacement.Search.Length) != 0;
}

static bool StartPairs(PairSet* pairs, const uint8_t* input, size_t size, ContentMaker* maker) {
    Match first;
    // No match, or matches that leave every byte as it was, mean no new content; the replacer is
    // then left unstarted and First unset.
    if (!FindNextMatch(pairs->Finder, input, size, 0, &first) || !PairsChangeContent(pairs, input, size, first))
        return false;
    StartPairReplacer(&maker->ByPairs, pairs, input, size, first, pairs->FileCounts);
    maker->First = first.Offset;
    return true;
}

bool StartContent(const Replacement& replacement, const uint8_t* input, size_t size, ContentMaker* maker) {
    // Pairs is set before either path returns, so later calls on this maker go to the same engine.
    maker->Pairs = replacement.Pairs;
    if (replacement.Pairs) return StartPairs(replacement.Pairs, input, size, maker);
    maker->First = FindFirstOccurrence(input, size, replacement.Search);
    // FindFirstOccurrence gives size when there is none. A replacement equal to its search text
    // also makes nothing, though occurrences exist.
    if (maker->First == size || !PlainReplacementChanges(replacement)) return false;
    StartReplacer(&maker->Plain, input, size, maker->First, replacement.Search, replacement.Replace);
    return true;
}

size_t MakeNextWindow(ContentMaker* maker, uint8_t* output, size_t room) {
    return maker->Pairs ? ReplacePairsSome(&maker->ByPairs, output, room) : ReplaceSome(&maker->Plain, output, room);
}

bool ContentIsWhole(const ContentMaker& maker) {
    // A pair replacer is done only once its From has reached Size and it holds no further match.
    if (maker.Pairs) return maker.ByPairs.From >= maker.ByPairs.Size && !maker.ByPairs.HasNext;
    return maker.Plain.In >= maker.Plain.End;
}

uint64_t OccurrencesMade(const ContentMaker& maker) { return maker.Pairs ? maker.ByPairs.Count : maker.Plain.Count; }

uint64_t PassedOverMade(const ContentMaker& maker) { return maker.Pairs ? 0 : maker.Plain.PassedOver; }

ContentChange MeasureChange(const Replacement& replacement, const uint8_t* input, size_t size) {
    if (replacement.Pairs) {
        PairsMeasure measure = MeasurePairs(replacement.Pairs, input, size, replacement.Pairs->FileCounts);
        return ContentChange{measure.Count, measure.Length, measure.Changes, 0};
    }
    uint64_t passedOver = 0;
    uint64_t occurrences = CountOccurrences(input, size, replacement.Search, nullptr, &passedOver);
    uint64_t length = ReplacedLength(size, occurrences, replacement.Search.Length, replacement.Replace.Length);
    // Changes also needs an occurrence: a replacement that differs from its search text changes
    // nothing in a file without one.
    return ContentChange{occurrences, length, occurrences != 0 && PlainReplacementChanges(replacement), passedOver};
}

void MakeWholeContent(const Replacement& replacement, const uint8_t* input, size_t size, uint8_t* output,
                      size_t length) {
    if (!replacement.Pairs) {
        ReplaceAll(input, size, replacement.Search, replacement.Replace, output);
        return;
    }
    Match first;
    // The result is not tested; length comes from MeasureChange, and the bytes before the first
    // match are copied as they are.
    FindNextMatch(replacement.Pairs->Finder, input, size, 0, &first);
    memcpy(output, input, first.Offset);
    PairReplacer replacer;
    // No counts are passed, so making the content again, as a diff does, adds nothing to
    // FileCounts.
    StartPairReplacer(&replacer, replacement.Pairs, input, size, first, nullptr);
    // A single call fills the rest, since the room given is all of length past the copied
    // first.Offset bytes.
    ReplacePairsSome(&replacer, output + first.Offset, length - first.Offset);
}

void SettleFileCounts(const Replacement& replacement, bool counted) { SettlePairCounts(replacement.Pairs, counted); }
