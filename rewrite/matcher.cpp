// An Aho-Corasick automaton over byte classes: every byte that occurs in a
// search text (folded to lower case under IgnoreCase) gets a class of its
// own and all other bytes share class 0, so that a state's row of
// transitions is as short as the texts allow and the scan takes one table
// load per input byte. Transitions hold the target's row offset, with the
// top bit set when texts end at the target, so the scan tests for an
// occurrence with one comparison.
//
// The scan reports every occurrence, and the first one that passes the
// whole-word test fixes the leftmost start found so far. A text that starts
// there or earlier and ends later is still possible only while the state's
// depth reaches back to that start, so the scan goes on until it no longer
// does, taking any longer text (or earlier start) that passes the test.
//
// At the root the scan skips to the next byte that can start a text: with
// memchr or SSE2 when at most three bytes can (in either case under
// IgnoreCase); otherwise to the next two bytes that can begin one, through
// a bit table of byte pairs, whose tests do not wait for each other as the
// automaton's steps do, and which few places in a text pass even when many
// bytes can start a text. When every text is at least three bytes long, the
// skip looks at the last bytes of a window as long as the shortest text
// first and moves the window by as much as no text allows them (as
// Wu and Manber's search does), often nearly the whole window. Where the processor
// has SSSE3 and there are few texts, all at least two bytes long, the skip
// tests 16 places at once on the texts' first two or three bytes (as
// Hyperscan's Teddy does): each text belongs to one of eight groups, and a
// place passes when its bytes, each by its two halves, can be those of a
// text of the same group.
#include "rewrite/matcher.h"

#include <string.h>

#include <algorithm>

#include "system/system.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

namespace {

const uint32_t None = 0xFFFFFFFFu;
const uint32_t TextsEnd = 0x80000000u;  // in a transition: texts end at its target
const uint32_t MaxSkipBytes = 3;
const uint32_t MaxGroupBytes = 3;
// Past this many texts the groups hold so many bytes that most places pass.
const uint32_t MaxGroupedTexts = 32;

// The texts' bytes under the rules: ASCII upper case folded to lower case
// under IgnoreCase, every byte itself otherwise.
struct Folding {
    uint8_t Byte[256];
};

}  // namespace

struct Matcher {
    uint32_t Stride;      // byte classes: the length of a state's row
    uint8_t WholeWord;
    uint8_t SkipCount;    // bytes that can start a text when the scan skips at the root, else 0
    uint8_t SkipBytes[MaxSkipBytes];
    uint8_t Class[256];
    uint8_t Starts[256];  // 1 for the bytes that can start a text
    // Bit first * 256 + second: the two bytes can begin a text, or first
    // is a text of its own.
    uint8_t StartPairs[256 * 256 / 8];
    // With ShiftLength from 3 on, the window of the skip by shifts, and by
    // block (BlockIndex) how far a window that ends in these bytes moves
    // before they could stand in a text's first ShiftLength bytes; 0 where
    // they can end them. 0: no such skip.
    uint32_t ShiftLength;
    uint32_t ShiftBlock;  // the window's last bytes that decide: 2 or 3
    uint8_t Shift[256 * 256];
    // With GroupBytes from 2 on, by byte of a text's start and by low and
    // by high half of the byte there: the groups whose texts allow it.
    uint32_t GroupBytes;
    uint8_t GroupsByLow[MaxGroupBytes][16];
    uint8_t GroupsByHigh[MaxGroupBytes][16];
    uint32_t* Next;       // state count times Stride transitions
    uint32_t* Depth;      // by state number: the length of the text the state stands for
    uint32_t* Pair;       // by state number: the pair whose search text ends here, or None
    uint32_t* Shorter;    // by state number: the nearest state on the failure chain with a pair, or None
};

static Folding FoldingFor(MatchRules rules) {
    Folding folding;
    for (uint32_t b = 0; b < 256; ++b)
        folding.Byte[b] = static_cast<uint8_t>(rules.IgnoreCase && b >= 'A' && b <= 'Z' ? b | 0x20 : b);
    return folding;
}

// A size past the address space fails as the system's own shortage does.
static void* Allocate(uint64_t size) {
    if (size > SIZE_MAX) {
        sys::SetLastError(sys::ErrorNotEnoughMemory);
        return nullptr;
    }
    return sys::GlobalAlloc(sys::GmemDiscardable, static_cast<size_t>(size));
}

// Compares two search texts byte by byte under the folding; *common gets
// the length of their common prefix.
static int CompareFolded(const PairText& a, const PairText& b, const Folding& folding, uint32_t* common) {
    uint32_t shorter = a.SearchLength < b.SearchLength ? a.SearchLength : b.SearchLength;
    uint32_t i = 0;
    while (i < shorter && folding.Byte[a.Search[i]] == folding.Byte[b.Search[i]]) ++i;
    *common = i;
    if (i < shorter) return folding.Byte[a.Search[i]] < folding.Byte[b.Search[i]] ? -1 : 1;
    return a.SearchLength == b.SearchLength ? 0 : a.SearchLength < b.SearchLength ? -1 : 1;
}

// The pairs' indexes in the order of their search texts, equal texts by
// index; null when memory runs out. The caller frees the block.
static uint32_t* SortBySearch(const PairText* pairs, uint32_t count, const Folding& folding) {
    uint32_t* order = static_cast<uint32_t*>(Allocate(static_cast<uint64_t>(count) * sizeof(uint32_t)));
    if (!order) return nullptr;
    for (uint32_t i = 0; i < count; ++i) order[i] = i;
    std::sort(order, order + count, [&](uint32_t a, uint32_t b) {
        uint32_t common;
        int compared = CompareFolded(pairs[a], pairs[b], folding, &common);
        return compared != 0 ? compared < 0 : a < b;
    });
    return order;
}

DuplicateCheck FindDuplicateSearch(const PairText* pairs, uint32_t count, MatchRules rules, uint32_t* first,
                                   uint32_t* second) {
    const Folding folding = FoldingFor(rules);
    uint32_t* order = SortBySearch(pairs, count, folding);
    if (!order) return DuplicateCheckOutOfMemory;
    DuplicateCheck result = SearchTextsDistinct;
    uint32_t runStart = 0;
    for (uint32_t k = 1; k < count; ++k) {
        uint32_t common;
        if (CompareFolded(pairs[order[k - 1]], pairs[order[k]], folding, &common) != 0) {
            runStart = k;
        } else if (k == runStart + 1 && (result == SearchTextsDistinct || order[k] < *second)) {
            result = SearchTextRepeated;
            *first = order[runStart];
            *second = order[k];
        }
    }
    sys::GlobalFree(order);
    return result;
}

// The trie's states: the root and one per distinct prefix of the texts,
// which sorted texts give as the bytes each text adds to its predecessor.
static bool CountStates(const PairText* pairs, uint32_t count, const Folding& folding, uint64_t* states) {
    uint32_t* order = SortBySearch(pairs, count, folding);
    if (!order) return false;
    uint64_t total = 1;
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t common = 0;
        if (k != 0) CompareFolded(pairs[order[k - 1]], pairs[order[k]], folding, &common);
        total += pairs[order[k]].SearchLength - common;
    }
    sys::GlobalFree(order);
    *states = total;
    return true;
}

// Gives each folded byte of the texts a class from 1 on; returns the number
// of classes, class 0 included.
static uint32_t AssignClasses(const PairText* pairs, uint32_t count, const Folding& folding, uint8_t* classOf) {
    uint8_t used[256] = {};
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t j = 0; j < pairs[i].SearchLength; ++j) used[folding.Byte[pairs[i].Search[j]]] = 1;
    uint16_t folded[256] = {};
    uint32_t classes = 1;
    for (uint32_t b = 0; b < 256; ++b)
        if (used[b]) folded[b] = static_cast<uint16_t>(classes++);
    // 256 used bytes leave class 0 unused, and 257 classes: the last byte
    // shares class 0.
    for (uint32_t b = 0; b < 256; ++b) classOf[b] = static_cast<uint8_t>(folded[folding.Byte[b]] & 0xFF);
    return classes > 256 ? 256 : classes;
}

// Builds the trie with state numbers in Next, 0 meaning no child.
static void InsertTexts(Matcher* m, const PairText* pairs, uint32_t count) {
    uint32_t states = 1;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t state = 0;
        for (uint32_t j = 0; j < pairs[i].SearchLength; ++j) {
            uint32_t* child = &m->Next[state * m->Stride + m->Class[pairs[i].Search[j]]];
            if (*child == 0) {
                *child = states;
                m->Depth[states++] = j + 1;
            }
            state = *child;
        }
        if (m->Pair[state] == None) m->Pair[state] = i;
    }
}

// Completes the trie into the automaton, in breadth-first order so that a
// state's failure state is complete before the state: a missing transition
// takes the failure state's.
static void AddFailureTransitions(Matcher* m, uint32_t* failure, uint32_t* queue) {
    const uint32_t stride = m->Stride;
    uint32_t head = 0, tail = 1;
    queue[0] = 0;
    failure[0] = 0;
    while (head < tail) {
        const uint32_t state = queue[head++];
        const uint32_t* fallback = &m->Next[failure[state] * stride];
        uint32_t* row = &m->Next[state * stride];
        for (uint32_t c = 0; c < stride; ++c) {
            const uint32_t child = row[c];
            if (child == 0) {
                row[c] = state == 0 ? 0 : fallback[c];
                continue;
            }
            const uint32_t fails = state == 0 ? 0 : fallback[c];
            failure[child] = fails;
            m->Shorter[child] = m->Pair[fails] != None ? fails : m->Shorter[fails];
            queue[tail++] = child;
        }
    }
}

// Turns state numbers into row offsets and marks the targets where texts end.
static void FinishTransitions(Matcher* m, uint32_t states) {
    const uint64_t total = static_cast<uint64_t>(states) * m->Stride;
    for (uint64_t i = 0; i < total; ++i) {
        const uint32_t target = m->Next[i];
        const bool textsEnd = m->Pair[target] != None || m->Shorter[target] != None;
        m->Next[i] = target * m->Stride | (textsEnd ? TextsEnd : 0);
    }
}

// The byte pairs that lead from the root two levels down the trie, and
// every pair whose first byte leads to the end of a text.
static void MarkStartPairs(Matcher* m, uint32_t first) {
    const uint32_t transition = m->Next[m->Class[first]];
    const uint32_t state = transition & ~TextsEnd;
    for (uint32_t second = 0; second < 256; ++second) {
        const uint32_t next = m->Next[state + m->Class[second]] & ~TextsEnd;
        if ((transition & TextsEnd) || m->Depth[next / m->Stride] == 2)
            m->StartPairs[(first << 8 | second) >> 3] |= static_cast<uint8_t>(1u << (second & 7));
    }
}

// The bytes that start a text, and which of them to skip to when there are
// few enough; the byte pairs otherwise.
static void ChooseSkipBytes(Matcher* m) {
    uint32_t found = 0;
    for (uint32_t b = 0; b < 256; ++b) {
        m->Starts[b] = (m->Next[m->Class[b]] & ~TextsEnd) != 0;
        if (m->Starts[b] && found++ < MaxSkipBytes) m->SkipBytes[found - 1] = static_cast<uint8_t>(b);
    }
    m->SkipCount = static_cast<uint8_t>(found <= MaxSkipBytes ? found : 0);
    if (m->SkipCount != 0) return;
    for (uint32_t b = 0; b < 256; ++b)
        if (m->Starts[b]) MarkStartPairs(m, b);
}

// The byte itself, and under IgnoreCase an ASCII letter's other case.
static uint32_t Variants(uint8_t byte, const Folding& folding, uint8_t* variants) {
    variants[0] = byte;
    variants[1] = static_cast<uint8_t>(byte ^ 0x20);
    return folding.Byte[variants[1]] == folding.Byte[byte] ? 2 : 1;
}

// The index of the block of ShiftBlock bytes that ends at end: its last two
// bytes, or three folded into 16 bits (the letters' low five bits apart).
static uint32_t BlockIndex(const uint8_t* end, uint32_t block) {
    const uint32_t pair = static_cast<uint32_t>(end[-1]) << 8 | end[0];
    if (block == 2) return pair;
    return (static_cast<uint32_t>(end[-2]) << 10 ^ static_cast<uint32_t>(end[-1]) << 5 ^ end[0]) & 0xFFFF;
}

// Marks the block of text that ends at its byte j, in every case under
// IgnoreCase, with shift unless a smaller one is there.
static void MarkBlock(Matcher* m, const uint8_t* text, uint32_t j, const Folding& folding, uint8_t shift) {
    uint8_t block[3], first[2] = {}, second[2], third[2];
    const uint32_t bytes = m->ShiftBlock;
    const uint8_t* start = text + j + 1 - bytes;
    const uint32_t firsts = bytes == 3 ? Variants(start[0], folding, first) : 1;
    const uint32_t seconds = Variants(start[bytes - 2], folding, second);
    const uint32_t thirds = Variants(start[bytes - 1], folding, third);
    for (uint32_t a = 0; a < firsts; ++a)
        for (uint32_t b = 0; b < seconds; ++b)
            for (uint32_t c = 0; c < thirds; ++c) {
                block[0] = first[a];
                block[1] = second[b];
                block[2] = third[c];
                uint8_t* entry = &m->Shift[BlockIndex(block + 2, bytes)];
                if (*entry > shift) *entry = shift;
            }
}

// The window is the first bytes of every text, as many as the shortest has
// (at most 255, the largest shift); its last two bytes, or three when the
// window holds four or more, decide the shift.
static void ChooseShifts(Matcher* m, const PairText* pairs, uint32_t count, MatchRules rules) {
    uint32_t shortest = 255;
    for (uint32_t i = 0; i < count; ++i)
        if (pairs[i].SearchLength < shortest) shortest = pairs[i].SearchLength;
    if (m->SkipCount != 0 || shortest < 3) return;
    m->ShiftLength = shortest;
    m->ShiftBlock = shortest >= 4 ? 3 : 2;
    memset(m->Shift, static_cast<int>(shortest - m->ShiftBlock + 1), sizeof m->Shift);
    const Folding folding = FoldingFor(rules);
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t j = m->ShiftBlock - 1; j < shortest; ++j)
            MarkBlock(m, pairs[i].Search, j, folding, static_cast<uint8_t>(shortest - 1 - j));
}

// The groups of the skip by SSSE3; a text's bytes stand in its group in
// either case under IgnoreCase.
static void ChooseGroups(Matcher* m, const PairText* pairs, uint32_t count, MatchRules rules) {
    uint32_t shortest = MaxGroupBytes;
    for (uint32_t i = 0; i < count; ++i)
        if (pairs[i].SearchLength < shortest) shortest = pairs[i].SearchLength;
    if (!MatcherUsesSsse3 || m->SkipCount != 0 || count > MaxGroupedTexts || shortest < 2) return;
    m->GroupBytes = shortest;
    const Folding folding = FoldingFor(rules);
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t k = 0; k < shortest; ++k)
            for (uint32_t b = 0; b < 256; ++b)
                if (folding.Byte[b] == folding.Byte[pairs[i].Search[k]]) {
                    m->GroupsByLow[k][b & 15] |= static_cast<uint8_t>(1u << (i & 7));
                    m->GroupsByHigh[k][b >> 4] |= static_cast<uint8_t>(1u << (i & 7));
                }
}

static bool CanBeginText(const Matcher* m, const uint8_t* pair) {
    const uint32_t index = static_cast<uint32_t>(pair[0]) << 8 | pair[1];
    return (m->StartPairs[index >> 3] >> (index & 7)) & 1;
}

// The limit keeps the transitions' offsets below TextsEnd as well: they
// must leave the top bit free.
static_assert(MatcherMemoryLimit / sizeof(uint32_t) < TextsEnd, "offsets past the top bit");

MatcherBuild BuildMatcher(const PairText* pairs, uint32_t count, MatchRules rules, Matcher** matcher) {
    const Folding folding = FoldingFor(rules);
    uint64_t states;
    if (!CountStates(pairs, count, folding, &states)) return MatcherBuild::OutOfMemory;
    uint8_t classOf[256];
    const uint32_t stride = AssignClasses(pairs, count, folding, classOf);
    const uint64_t transitions = states * stride;
    const uint64_t size = sizeof(Matcher) + (transitions + 3 * states) * sizeof(uint32_t);
    if (size > MatcherMemoryLimit) return MatcherBuild::TooLarge;
    Matcher* m = static_cast<Matcher*>(Allocate(size));
    if (!m) return MatcherBuild::OutOfMemory;
    uint32_t* work = static_cast<uint32_t*>(Allocate(2 * states * sizeof(uint32_t)));
    if (!work) {
        sys::GlobalFree(m);
        return MatcherBuild::OutOfMemory;
    }
    memset(m, 0, sizeof(Matcher));
    m->Stride = stride;
    m->WholeWord = rules.WholeWord;
    memcpy(m->Class, classOf, sizeof classOf);
    m->Next = reinterpret_cast<uint32_t*>(m + 1);
    m->Depth = m->Next + transitions;
    m->Pair = m->Depth + states;
    m->Shorter = m->Pair + states;
    memset(m->Next, 0, (transitions + states) * sizeof(uint32_t));
    memset(m->Pair, 0xFF, 2 * states * sizeof(uint32_t));
    InsertTexts(m, pairs, count);
    const uint32_t stateCount = static_cast<uint32_t>(states);
    AddFailureTransitions(m, work, work + stateCount);
    sys::GlobalFree(work);
    FinishTransitions(m, stateCount);
    ChooseSkipBytes(m);
    ChooseShifts(m, pairs, count, rules);
    ChooseGroups(m, pairs, count, rules);
    *matcher = m;
    return MatcherBuild::Built;
}

void FreeMatcher(Matcher* matcher) {
    if (matcher) sys::GlobalFree(matcher);
}

static bool IsWordByte(uint8_t byte) {
    return byte >= 0x80 || byte == '_' || (byte >= '0' && byte <= '9') || ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z');
}

static bool StandsAlone(const uint8_t* input, size_t size, size_t start, size_t end) {
    return (start == 0 || !IsWordByte(input[start - 1])) && (end == size || !IsWordByte(input[end]));
}

// The first window from pos on whose first two bytes can begin a text,
// found by shifts; size when fewer bytes are left than any text holds.
static size_t SkipByShifts(const Matcher* m, const uint8_t* input, size_t pos, size_t size) {
    const size_t last = m->ShiftLength - 1;
    while (size - pos > last) {
        const uint32_t shift = m->Shift[BlockIndex(input + pos + last, m->ShiftBlock)];
        if (shift == 0 && CanBeginText(m, input + pos)) return pos;
        pos += shift == 0 ? 1 : shift;
    }
    return size;
}

// The first place from pos on whose first two bytes can begin a text, the
// pairs tested one place at a time.
static size_t SkipByPairs(const Matcher* m, const uint8_t* input, size_t pos, size_t size) {
    while (size - pos >= 2 && !CanBeginText(m, input + pos)) ++pos;
    return pos == size || size - pos >= 2 || m->Starts[input[pos]] ? pos : size;
}

#if defined(__x86_64__)
static bool DetectSsse3() {
    __builtin_cpu_init();  // static initialisation may come before the compiler's own
    return __builtin_cpu_supports("ssse3");
}
bool MatcherUsesSsse3 = DetectSsse3();

// The first place from pos on that passes the groups' test, 16 places a
// step while GroupBytes - 1 bytes more are there to look at; the rest by
// byte pairs.
__attribute__((target("ssse3"))) static size_t SkipByGroups(const Matcher* m, const uint8_t* input, size_t pos,
                                                              size_t size) {
    const __m128i halfMask = _mm_set1_epi8(0x0F);
    const __m128i zero = _mm_setzero_si128();
    const size_t reach = 16 + m->GroupBytes - 1;
    for (; size - pos >= reach; pos += 16) {
        __m128i groups = _mm_set1_epi8(-1);
        for (uint32_t k = 0; k < m->GroupBytes; ++k) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + pos + k));
            const __m128i low = _mm_and_si128(block, halfMask);
            const __m128i high = _mm_and_si128(_mm_srli_epi16(block, 4), halfMask);
            const __m128i byLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m->GroupsByLow[k]));
            const __m128i byHigh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m->GroupsByHigh[k]));
            groups = _mm_and_si128(groups, _mm_and_si128(_mm_shuffle_epi8(byLow, low), _mm_shuffle_epi8(byHigh, high)));
        }
        const uint32_t passed = ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(groups, zero))) & 0xFFFF;
        if (passed != 0) return pos + __builtin_ctz(passed);
    }
    return SkipByPairs(m, input, pos, size);
}
#else
bool MatcherUsesSsse3 = false;
#endif

// The first position from pos on that holds a byte that can start a text,
// or size. Unlike the automaton's steps, the table's loads do not wait for
// each other.
static size_t SkipToStart(const Matcher* m, const uint8_t* input, size_t pos, size_t size) {
#if defined(__x86_64__)
    if (m->GroupBytes != 0) return SkipByGroups(m, input, pos, size);
#endif
    if (m->ShiftLength != 0) return SkipByShifts(m, input, pos, size);
    if (m->SkipCount == 0) return SkipByPairs(m, input, pos, size);
    if (m->SkipCount == 1) {
        const void* hit = memchr(input + pos, m->SkipBytes[0], size - pos);
        return hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - input) : size;
    }
#if defined(__SSE2__)
    const __m128i a = _mm_set1_epi8(static_cast<char>(m->SkipBytes[0]));
    const __m128i b = _mm_set1_epi8(static_cast<char>(m->SkipBytes[1]));
    // With two bytes the third compare repeats the second.
    const __m128i c = _mm_set1_epi8(static_cast<char>(m->SkipBytes[m->SkipCount - 1]));
    for (; size - pos >= 16; pos += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + pos));
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, a), _mm_cmpeq_epi8(block, b)),
                                          _mm_cmpeq_epi8(block, c));
        const uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(hits));
        if (mask != 0) return pos + __builtin_ctz(mask);
    }
#endif
    for (; pos < size; ++pos)
        for (uint32_t k = 0; k < m->SkipCount; ++k)
            if (input[pos] == m->SkipBytes[k]) return pos;
    return size;
}

// Takes the texts that end at end in state (a row offset) into *best when
// one passes the whole-word test and starts no later than *best, if found.
// Along the failure chain texts get shorter, so the first that passes is
// the one to take.
static void TakeOccurrence(const Matcher* m, const uint8_t* input, size_t size, size_t end, uint32_t state,
                           Match* best, bool* found) {
    uint32_t n = state / m->Stride;
    if (m->Pair[n] == None) n = m->Shorter[n];
    for (; n != None; n = m->Shorter[n]) {
        const size_t start = end - m->Depth[n];
        if (*found && start > best->Offset) return;
        if (m->WholeWord && !StandsAlone(input, size, start, end)) continue;
        best->Offset = start;
        best->Length = m->Depth[n];
        best->Pair = m->Pair[n];
        *found = true;
        return;
    }
}

bool FindNextMatch(const Matcher* m, const uint8_t* input, size_t size, size_t from, Match* match) {
    const uint32_t* next = m->Next;
    const uint8_t* classOf = m->Class;
    size_t pos = from;
    uint32_t state = 0;
    bool found = false;
    while (!found) {
        if (state == 0) pos = SkipToStart(m, input, pos, size);
        if (pos == size) return false;
        state = next[state + classOf[input[pos++]]];
        if (state >= TextsEnd) {
            state -= TextsEnd;
            TakeOccurrence(m, input, size, pos, state, match, &found);
        }
    }
    // A longer text from the same start, or one from an earlier start, may
    // still end further on.
    while (pos < size && pos - m->Depth[state / m->Stride] <= match->Offset) {
        state = next[state + classOf[input[pos++]]];
        if (state >= TextsEnd) {
            state -= TextsEnd;
            TakeOccurrence(m, input, size, pos, state, match, &found);
        }
    }
    return true;
}
