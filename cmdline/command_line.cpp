#include "cmdline/command_line.h"

#include <string.h>

#include "base/run_state.h"
#include "cmdline/tokens.h"
#include "console/memory.h"
#include "system/system.h"

// The whole line in both forms, its cuts in the order of the line, and
// the texts kept from it. Every kept text is a word of one form of the
// line, or part of one, with its terminator in place of a quote, a blank or
// the option's name before it: the texts of one form fit in a block as long
// as that form.
namespace {
struct WholeCommandLine {
    char* Ansi;
    char* Utf8;
    bool SameBytes;  // the forms are the same bytes, as always on POSIX
    LineCut* Cuts;
    uint64_t CutsCapacity;  // in bytes
    uint32_t CutCount;
    uint64_t CutBytes;  // taken out so far
    char* Parsed;
    uint32_t NextCut;  // the next one the parse is handed
    char* Texts;
    uint64_t TextsUsed;
    char* Patterns;
    uint64_t PatternsUsed;
};
WholeCommandLine Whole;
}  // namespace

static void Release(void* block) {
    if (block) sys::GlobalFree(block);
}

static char* KeepCopy(const char* text, size_t length) {
    char* copy = reinterpret_cast<char*>(AllocateBlock(length));
    memcpy(copy, text, length + 1);
    return copy;
}

void KeepWholeLine(const char* ansi, const char* utf8) {
    Release(Whole.Ansi);
    Release(Whole.Utf8);
    Release(Whole.Cuts);
    Release(Whole.Texts);
    Release(Whole.Patterns);
    Whole = WholeCommandLine{};
    size_t ansiLength = strlen(ansi), utf8Length = strlen(utf8);
    Whole.Ansi = KeepCopy(ansi, ansiLength);
    Whole.Utf8 = KeepCopy(utf8, utf8Length);
    Whole.SameBytes = strcmp(ansi, utf8) == 0;
    Whole.Texts = reinterpret_cast<char*>(AllocateBlock(utf8Length + 1));
    Whole.Patterns = reinterpret_cast<char*>(AllocateBlock(utf8Length + 1));
}

char* WholeLine() { return Whole.Ansi; }

void CutFromLine(char* start, char* word, char* end, CutKind kind) {
    uint8_t* cuts = reinterpret_cast<uint8_t*>(Whole.Cuts);
    GrowBlock(&cuts, &Whole.CutsCapacity, Whole.CutCount * sizeof(LineCut), (Whole.CutCount + 1) * sizeof(LineCut));
    Whole.Cuts = reinterpret_cast<LineCut*>(cuts);
    uint64_t length = static_cast<uint64_t>(end - start);
    uint64_t at = static_cast<uint64_t>(start - Whole.Ansi) - Whole.CutBytes;
    // Past the bounded line's limit an offset matters no more: BoundLine fails.
    Whole.Cuts[Whole.CutCount++] = LineCut{start, word, static_cast<uint32_t>(length),
                                           static_cast<uint32_t>(at < UINT32_MAX ? at : UINT32_MAX), kind, nullptr};
    Whole.CutBytes += length;
}

// Appends the bytes [from, to) to the bounded line of *length bytes; false
// when they leave no room for its terminator.
static bool Append(const char* from, const char* to, uint32_t* length) {
    size_t count = static_cast<size_t>(to - from);
    if (count >= PathBufferSize - *length) return false;
    memcpy(State.CommandBuffer + *length, from, count);
    *length += static_cast<uint32_t>(count);
    return true;
}

bool BoundLine() {
    uint32_t length = 0;
    const char* from = Whole.Ansi;
    for (uint32_t i = 0; i < Whole.CutCount; ++i) {
        if (!Append(from, Whole.Cuts[i].Start, &length)) return false;
        from = Whole.Cuts[i].Start + Whole.Cuts[i].Length;
    }
    if (!Append(from, from + strlen(from), &length)) return false;
    State.CommandBuffer[length] = '\0';
    return true;
}

bool LineHasCuts() { return Whole.CutCount != 0; }

void NoteParsedLine(char* text) {
    Whole.Parsed = text;
    Whole.NextCut = 0;
}

LineCut* NextCutUpTo(uint32_t offset) {
    if (Whole.NextCut == Whole.CutCount || Whole.Cuts[Whole.NextCut].At > offset) return nullptr;
    return &Whole.Cuts[Whole.NextCut++];
}

const char* NextMask(uint32_t* cursor) {
    while (*cursor < Whole.CutCount) {
        const LineCut& cut = Whole.Cuts[(*cursor)++];
        if (cut.Kind == CutKind::Mask) return cut.Kept;
    }
    return nullptr;
}

// A cut that stood at the very offset stood before the byte there.
char* WholePlace(char* position) {
    uint64_t offset = static_cast<uint64_t>(position - Whole.Parsed), skipped = 0;
    for (uint32_t i = 0; i < Whole.CutCount && Whole.Cuts[i].At <= offset; ++i) skipped += Whole.Cuts[i].Length;
    return Whole.Ansi + offset + skipped;
}

char* Utf8Place(char* position) {
    if (Whole.SameBytes) return Whole.Utf8 + (position - Whole.Ansi);
    return PlaceIn(Whole.Utf8, PlaceOf(Whole.Ansi, position));
}

static char* Keep(char* block, uint64_t* used, const char* bytes, uint32_t length) {
    char* kept = block + *used;
    memcpy(kept, bytes, length);
    kept[length] = '\0';
    *used += length + uint64_t{1};
    return kept;
}

const char* KeepText(const char* bytes, uint32_t length) { return Keep(Whole.Texts, &Whole.TextsUsed, bytes, length); }

const char* KeepPattern(const char* bytes, uint32_t length, uint32_t* used) {
    Keep(Whole.Patterns, &Whole.PatternsUsed, bytes, length);
    *used = static_cast<uint32_t>(Whole.PatternsUsed);
    return Whole.Patterns;
}
