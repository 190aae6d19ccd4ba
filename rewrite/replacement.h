// The replacement a run makes, whichever way it is made: -src and -dest
// through the plain engine, which copies the byte after a replaced
// occurrence untested, or the pairs through the matcher, which resumes
// right after each occurrence. The file flow asks this interface alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/text_value.h"
#include "rewrite/engine.h"
#include "rewrite/pair_replacer.h"

struct Replacement {
    TextValue Search;  // the plain engine's texts, when Pairs is null
    TextValue Replace;
    PairSet* Pairs;  // with --pairs, --word, --ignore-case or --adjacent
};

// The plain engine's replacement of search by replace.
Replacement PlainReplacement(TextValue search, TextValue replace);

// Whether a file of size bytes may hold an occurrence at all.
bool MayReplaceIn(const Replacement& replacement, size_t size);

// Whether the new content may be of another length than the old.
bool LengthCanChange(const Replacement& replacement);

// The least window the new content can be made in, whatever the file.
size_t LeastWindow(const Replacement& replacement);

// A file's new content, made from its first occurrence on; the bytes before
// it do not change.
struct ContentMaker {
    Replacer Plain;
    PairReplacer ByPairs;
    const PairSet* Pairs;  // null: the plain engine
    size_t First;          // the offset of the first occurrence
};

// Finds the first occurrence in input and starts the new content there;
// false when no occurrence changes the content. With pairs, each
// occurrence is counted by pair into the set's FileCounts when kept.
bool StartContent(const Replacement& replacement, const uint8_t* input, size_t size, ContentMaker* maker);

// Writes the next window of new content into output, at most room bytes
// (room at least LeastWindow), and returns its length; 0 once the content
// is whole.
size_t MakeNextWindow(ContentMaker* maker, uint8_t* output, size_t room);

// Whether the windows made so far hold the whole new content.
bool ContentIsWhole(const ContentMaker& maker);

// The occurrences replaced so far.
uint64_t OccurrencesMade(const ContentMaker& maker);

// Of those, the ones the plain engine's rule passed an occurrence over
// after: the search text stood again at the byte it copies untested. Always
// 0 with pairs, whose search goes on right after each occurrence.
uint64_t PassedOverMade(const ContentMaker& maker);

// What replacing would do to input, without making it.
struct ContentChange {
    uint64_t Occurrences;
    uint64_t Length;  // of the new content
    bool Changes;     // some byte differs
    uint64_t PassedOver;  // as PassedOverMade counts them
};
ContentChange MeasureChange(const Replacement& replacement, const uint8_t* input, size_t size);

// The new content whole, length bytes as MeasureChange gave them, into
// output (OutputRoom(size, length) bytes).
void MakeWholeContent(const Replacement& replacement, const uint8_t* input, size_t size, uint8_t* output,
                      size_t length);

// Adds the file's counts by pair to the run's when the file counted, and
// clears them; nothing for the plain engine.
void SettleFileCounts(const Replacement& replacement, bool counted);
