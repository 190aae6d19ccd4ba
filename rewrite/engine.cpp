// Finding occurrences is the program's hot loop. A one-byte search text is
// found with memchr. A longer one is found 16 positions at a time: SSE2
// compares its first and last bytes against each position at once, and only
// positions where both agree are compared in full. Inputs built to make
// many such positions fail after a long comparison (a text of a's and a
// search text a...aba) would make that size times search length; once the
// failed comparisons outweigh the bytes scanned, the engine switches to
// Knuth-Morris-Pratt, which is linear whatever the input. Unchanged bytes
// are copied window by window right after they were scanned, while they
// are still in the cache.
#include "rewrite/engine.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Enough to amortise a call, small enough to stay in the first-level cache
// between the scan and the copy.
const uint32_t WindowSize = 16 * 1024;

struct Scanner {
    const uint8_t* Needle;
    uint32_t Length;
    uint64_t Scanned;
    uint64_t Wasted;
    bool Linear;
    uint16_t Fallback[PathBufferSize];  // the search text lives in the command line
};

}  // namespace

static void BuildFallback(Scanner* scanner) {
    const uint8_t* needle = scanner->Needle;
    uint16_t* fallback = scanner->Fallback;
    fallback[0] = 0;
    uint32_t k = 0;
    for (uint32_t i = 1; i < scanner->Length; ++i) {
        while (k > 0 && needle[i] != needle[k]) k = fallback[k - 1];
        if (needle[i] == needle[k]) ++k;
        fallback[i] = static_cast<uint16_t>(k);
    }
    scanner->Linear = true;
}

static const uint8_t* FindLinear(const Scanner* scanner, const uint8_t* from, const uint8_t* end) {
    const uint8_t* needle = scanner->Needle;
    uint32_t n = scanner->Length;
    uint32_t k = 0;
    for (const uint8_t* p = from; p < end; ++p) {
        while (k > 0 && *p != needle[k]) k = scanner->Fallback[k - 1];
        if (*p == needle[k] && ++k == n) return p + 1 - n;
    }
    return nullptr;
}

// Compares a candidate whose first and last bytes already agree; counts the
// work of a failed comparison against the scanner's budget.
static bool Verify(Scanner* scanner, const uint8_t* candidate) {
    uint32_t n = scanner->Length;
    if (n <= 2 || memcmp(candidate + 1, scanner->Needle + 1, n - 2) == 0) return true;
    scanner->Wasted += n;
    return false;
}

static const uint8_t* FindTail(Scanner* scanner, const uint8_t* p, const uint8_t* lastStart) {
    const uint8_t first = scanner->Needle[0];
    const uint8_t last = scanner->Needle[scanner->Length - 1];
    for (; p <= lastStart; ++p)
        if (p[0] == first && p[scanner->Length - 1] == last && Verify(scanner, p)) return p;
    return nullptr;
}

#if defined(__SSE2__)
static const uint8_t* FindFiltered(Scanner* scanner, const uint8_t* p, const uint8_t* lastStart) {
    const __m128i first = _mm_set1_epi8(static_cast<char>(scanner->Needle[0]));
    const __m128i last = _mm_set1_epi8(static_cast<char>(scanner->Needle[scanner->Length - 1]));
    const uint32_t lastOffset = scanner->Length - 1;
    for (; p + 15 <= lastStart; p += 16) {
        __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + lastOffset));
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(head, first), _mm_cmpeq_epi8(tail, last))));
        while (mask != 0) {
            const uint8_t* candidate = p + __builtin_ctz(mask);
            if (Verify(scanner, candidate)) return candidate;
            mask &= mask - 1;
        }
    }
    return FindTail(scanner, p, lastStart);
}
#else
static const uint8_t* FindFiltered(Scanner* scanner, const uint8_t* p, const uint8_t* lastStart) {
    return FindTail(scanner, p, lastStart);
}
#endif

// The first occurrence that lies wholly inside [from, end), or null.
static const uint8_t* FindNext(Scanner* scanner, const uint8_t* from, const uint8_t* end) {
    uint32_t n = scanner->Length;
    if (static_cast<size_t>(end - from) < n) return nullptr;
    if (n == 1) return static_cast<const uint8_t*>(memchr(from, scanner->Needle[0], end - from));
    if (!scanner->Linear && scanner->Wasted > scanner->Scanned + 65536) BuildFallback(scanner);
    if (scanner->Linear) return FindLinear(scanner, from, end);
    const uint8_t* found = FindFiltered(scanner, from, end - n);
    scanner->Scanned += static_cast<uint64_t>((found ? found : end) - from);
    return found;
}

uint32_t ReplaceAll(const uint8_t* input, uint32_t size, TextValue search, TextValue replacement,
                    uint8_t* output) {
    Scanner scanner;
    scanner.Needle = reinterpret_cast<const uint8_t*>(search.Start);
    scanner.Length = search.Length;
    scanner.Scanned = scanner.Wasted = 0;
    scanner.Linear = false;
    const uint8_t* in = input;
    const uint8_t* end = input + size;
    uint8_t* out = output;
    while (in < end) {
        const uint8_t* windowEnd = static_cast<size_t>(end - in) > WindowSize ? in + WindowSize : end;
        const uint8_t* hit = FindNext(&scanner, in, windowEnd);
        // Without a hit, every position that leaves a whole search text
        // inside the window is cleared; later positions are scanned again.
        const uint8_t* copyEnd = hit ? hit : windowEnd == end ? end : windowEnd - search.Length + 1;
        memcpy(out, in, static_cast<size_t>(copyEnd - in));
        out += copyEnd - in;
        in = copyEnd;
        if (!hit) continue;
        if (replacement.Length != 0) memcpy(out, replacement.Start, replacement.Length);
        out += replacement.Length;
        in += search.Length;
        if (in < end) *out++ = *in++;
    }
    return static_cast<uint32_t>(out - output);
}
