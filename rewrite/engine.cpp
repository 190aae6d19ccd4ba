// Finding occurrences is the program's hot loop, and on a large file it is
// bound by memory bandwidth, so the engine reads each input byte from
// memory once: the scan stores every block it reads straight to the output,
// where the block belongs unless an occurrence starts inside it; the bytes
// from the occurrence on are then written again, after the replacement.
// Such early stores, and the fixed-size store of a short replacement, never
// reach past the input's size or the output's final length, whichever is
// larger. When the output is the shorter, they reach at most 32 bytes past
// its end: a store of 32 bytes at an output position has at least as many
// input bytes left to come, and the occurrences among those shorten the
// output by no more than their own length (OutputRoom).
//
// Counting runs the same scan without the stores, so that it takes one
// read of the input and finds what ReplaceAll replaces, by the same rule.
//
// The scan takes 32 positions at a time (with SSE2, or AVX2 where the
// processor has it): it compares the search text's first and last bytes
// against each position at once, and only positions where both agree are
// compared in full. Inputs built to make many such positions fail after a
// long comparison (a text of a's and a search text a...aba) would make that
// size times search length; once the failed comparisons outweigh the bytes
// scanned, the engine switches to the two-way search of Crochemore and
// Perrin, which is linear whatever the input and needs no table, so that a
// search text of any length fits in the scanner.
#include "rewrite/engine.h"

#include <stddef.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

typedef uint32_t (*BlockScan)(const uint8_t** p, uint8_t** out, const uint8_t* end, const Scanner* scanner);

// The start of the lexicographically greatest suffix of the search text,
// by byte order or by its reverse, and the period of that suffix.
static size_t MaximalSuffix(const uint8_t* needle, size_t length, bool reverse, size_t* period) {
    size_t before = SIZE_MAX;  // the position before the suffix; before + k wraps to k - 1
    size_t j = 0, k = 1, p = 1;
    while (j + k < length) {
        uint8_t a = needle[j + k], b = needle[before + k];
        if (a == b) {
            if (k == p) {
                j += p;
                k = 1;
            } else {
                ++k;
            }
        } else if (reverse ? a > b : a < b) {
            j += k;
            k = 1;
            p = j - before;
        } else {
            before = j++;
            k = p = 1;
        }
    }
    *period = p;
    return before + 1;
}

// The later of the two maximal suffixes gives a critical factorization: its
// local period is the search text's period wherever that can be told.
static void TurnLinear(Scanner* scanner) {
    const uint8_t* needle = scanner->Needle;
    const size_t length = scanner->Length;
    size_t forwardPeriod, reversePeriod;
    size_t forward = MaximalSuffix(needle, length, false, &forwardPeriod);
    size_t reverse = MaximalSuffix(needle, length, true, &reversePeriod);
    size_t critical = forward > reverse ? forward : reverse;
    size_t period = forward > reverse ? forwardPeriod : reversePeriod;
    scanner->Critical = critical;
    scanner->Periodic = memcmp(needle, needle + period, critical) == 0;
    // Without a period shorter than the text, a mismatch in the left half
    // moves past the longer half.
    if (!scanner->Periodic) period = (critical > length - critical ? critical : length - critical) + 1;
    scanner->Period = period;
    scanner->Linear = true;
}

// The first occurrence at p or after, or end: the right half is compared
// forward from Critical, then the left half backward.
static const uint8_t* FindLinear(const Scanner* scanner, const uint8_t* p, const uint8_t* end) {
    const uint8_t* needle = scanner->Needle;
    const size_t length = scanner->Length, critical = scanner->Critical;
    size_t known = 0;  // leading bytes known to match after a periodic move
    while (static_cast<size_t>(end - p) >= length) {
        size_t i = critical > known ? critical : known;
        while (i < length && needle[i] == p[i]) ++i;
        if (i < length) {
            p += i - critical + 1;
            known = 0;
            continue;
        }
        size_t j = critical;
        while (j > known && needle[j - 1] == p[j - 1]) --j;
        if (j <= known) return p;
        p += scanner->Period;
        known = scanner->Periodic ? length - scanner->Period : 0;
    }
    return end;
}

// Every Next function returns the first occurrence from p on, or end when
// there is none; when Copy is set it also copies the bytes before it from
// p to out. Counting runs them without Copy, and out is then unused.

template <bool Copy>
static const uint8_t* NextLinear(const Scanner* scanner, const uint8_t* p, const uint8_t* end, uint8_t* out) {
    const uint8_t* hit = FindLinear(scanner, p, end);
    if (Copy) memcpy(out, p, static_cast<size_t>(hit - p));
    return hit;
}

// Compares a candidate whose first and last bytes already agree. A failed
// comparison is charged to the scan, which turns linear once they outweigh
// the bytes scanned.
static inline bool Verify(Scanner* scanner, const uint8_t* candidate) {
    uint32_t n = scanner->Length;
    if (n <= 2 || memcmp(candidate + 1, scanner->Needle + 1, n - 2) == 0) return true;
    scanner->Wasted += n;
    if (scanner->Wasted > static_cast<uint64_t>(candidate - scanner->Input) + 65536) TurnLinear(scanner);
    return false;
}

// For the bytes too few for a whole block.
template <bool Copy>
static const uint8_t* NextInTail(Scanner* scanner, const uint8_t* p, const uint8_t* end, uint8_t* out) {
    const uint8_t* from = p;
    const uint32_t n = scanner->Length;
    for (; static_cast<size_t>(end - p) >= n; ++p) {
        if (p[0] != scanner->Needle[0] || p[n - 1] != scanner->Needle[n - 1]) continue;
        if (Verify(scanner, p) || scanner->Linear) break;
    }
    if (static_cast<size_t>(end - p) < n) p = end;
    if (Copy) {
        memcpy(out, from, static_cast<size_t>(p - from));
        out += p - from;
    }
    return scanner->Linear ? NextLinear<Copy>(scanner, p, end, out) : p;
}

#if defined(__SSE2__)
template <bool Copy>
static uint32_t ScanSse2(const uint8_t** p, uint8_t** out, const uint8_t* end, const Scanner* scanner) {
    const uint32_t lastOffset = scanner->Length - 1;
    const __m128i first = _mm_set1_epi8(static_cast<char>(scanner->Needle[0]));
    const __m128i last = _mm_set1_epi8(static_cast<char>(scanner->Needle[lastOffset]));
    const uint8_t* in = *p;
    uint8_t* to = *out;
    const ptrdiff_t room = end - in - static_cast<ptrdiff_t>(lastOffset) - 32;
    ptrdiff_t i = 0;
    uint32_t mask = 0;
    for (; i <= room; i += 32) {
        __m128i head0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        __m128i head1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 16));
        __m128i tail0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + lastOffset));
        __m128i tail1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + lastOffset + 16));
        if (Copy) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), head0);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 16), head1);
        }
        __m128i both0 = _mm_and_si128(_mm_cmpeq_epi8(head0, first), _mm_cmpeq_epi8(tail0, last));
        __m128i both1 = _mm_and_si128(_mm_cmpeq_epi8(head1, first), _mm_cmpeq_epi8(tail1, last));
        mask = static_cast<uint32_t>(_mm_movemask_epi8(both0)) | static_cast<uint32_t>(_mm_movemask_epi8(both1)) << 16;
        if (mask != 0) break;
    }
    *p = in + i;
    if (Copy) *out = to + i;
    return mask;
}
#endif

#if defined(__x86_64__)
// ScanSse2 with one 32-byte vector for two: half the instructions, which
// is what lets the scan keep up with memory on a fast processor. Only in
// x86-64 builds: the 32-bit Windows build keeps the SSE2 scan its tests
// run under Wine.
template <bool Copy>
__attribute__((target("avx2"))) static uint32_t ScanAvx2(const uint8_t** p, uint8_t** out, const uint8_t* end,
                                                        const Scanner* scanner) {
    const uint32_t lastOffset = scanner->Length - 1;
    const __m256i first = _mm256_set1_epi8(static_cast<char>(scanner->Needle[0]));
    const __m256i last = _mm256_set1_epi8(static_cast<char>(scanner->Needle[lastOffset]));
    const uint8_t* in = *p;
    uint8_t* to = *out;
    const ptrdiff_t room = end - in - static_cast<ptrdiff_t>(lastOffset) - 32;
    ptrdiff_t i = 0;
    uint32_t mask = 0;
    for (; i <= room; i += 32) {
        __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + lastOffset));
        if (Copy) _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), head);
        __m256i both = _mm256_and_si256(_mm256_cmpeq_epi8(head, first), _mm256_cmpeq_epi8(tail, last));
        mask = static_cast<uint32_t>(_mm256_movemask_epi8(both));
        if (mask != 0) break;
    }
    *p = in + i;
    if (Copy) *out = to + i;
    return mask;
}

static bool DetectAvx2() {
    __builtin_cpu_init();  // static initialisation may come before the compiler's own
    return __builtin_cpu_supports("avx2");
}
bool EngineUsesAvx2 = DetectAvx2();
#else
bool EngineUsesAvx2 = false;
#endif

// The block of an occurrence may hold further candidates: the next call
// starts with them rather than scan the block again, which matters when
// occurrences are dense.
template <bool Copy>
static const uint8_t* NextFiltered(Scanner* scanner, const uint8_t* p, const uint8_t* end, uint8_t* out) {
    const uint8_t* block = scanner->Block;
    uint32_t mask = 0;
    ptrdiff_t stepped = 0;  // the bytes from p on already in place
    if (scanner->Pending != 0 && p - block < 32 && end - p >= 32) mask = scanner->Pending & ~0u << (p - block);
    if (mask != 0) {
        if (Copy) memcpy(out, p, 32);  // the rest of the block at its new place: an early store
        stepped = block + 32 - p;
    }
    for (;;) {
        for (; mask != 0; mask &= mask - 1) {
            const uint8_t* candidate = block + __builtin_ctz(mask);
            if (Verify(scanner, candidate)) {
                scanner->Block = block;
                scanner->Pending = mask;
                return candidate;
            }
            if (scanner->Linear) return NextLinear<Copy>(scanner, candidate, end, Copy ? out + (candidate - p) : out);
        }
        p += stepped;
        if (Copy) out += stepped;
        if (!scanner->Scan || (mask = scanner->Scan(&p, &out, end, scanner)) == 0) break;
        block = p;
        stepped = 32;
    }
    scanner->Pending = 0;
    return NextInTail<Copy>(scanner, p, end, out);
}

template <bool Copy>
static void StartScanner(Scanner* scanner, const uint8_t* input, TextValue search) {
    scanner->Needle = reinterpret_cast<const uint8_t*>(search.Start);
    scanner->Length = search.Length;
    scanner->Input = input;
#if defined(__SSE2__)
    scanner->Scan = ScanSse2<Copy>;
#endif
#if defined(__x86_64__)
    if (EngineUsesAvx2) scanner->Scan = ScanAvx2<Copy>;
#endif
}

template <bool Copy>
static const uint8_t* Next(Scanner* scanner, const uint8_t* p, const uint8_t* end, uint8_t* out) {
    return scanner->Linear ? NextLinear<Copy>(scanner, p, end, out) : NextFiltered<Copy>(scanner, p, end, out);
}

// The byte right after an occurrence is never tested: the next search
// starts one byte later.
static const uint8_t* AfterOccurrence(const uint8_t* hit, uint32_t length, const uint8_t* end) {
    const uint8_t* next = hit + length;
    return next < end ? next + 1 : next;
}

// Whether the search text stands at p: the one comparison per replacement
// that tells an occurrence the rule passes over, its first byte first.
// Whether the search text, whose first byte p already holds, stands at p:
// the one comparison per replacement that tells an occurrence the rule
// passes over.
static inline bool RestStandsAt(const uint8_t* p, const uint8_t* end, const uint8_t* needle, uint32_t length) {
    return length == 1 || (static_cast<size_t>(end - p) >= length && memcmp(p + 1, needle + 1, length - 1) == 0);
}

uint64_t CountOccurrences(const uint8_t* input, size_t size, TextValue search, size_t* first,
                          uint64_t* passedOver) {
    if (search.Length == 0 || size < search.Length) return 0;
    Scanner scanner{};
    StartScanner<false>(&scanner, input, search);
    const uint8_t* end = input + size;
    const uint8_t* needle = scanner.Needle;
    uint64_t count = 0, passed = 0;
    for (const uint8_t* in = input; in < end;) {
        const uint8_t* hit = Next<false>(&scanner, in, end, nullptr);
        if (hit == end) break;
        if (count++ == 0 && first) *first = static_cast<size_t>(hit - input);
        const uint8_t* untested = hit + search.Length;
        if (untested < end && *untested == needle[0]) passed += RestStandsAt(untested, end, needle, search.Length);
        in = AfterOccurrence(hit, search.Length, end);
    }
    if (passedOver) *passedOver = passed;
    return count;
}

size_t FindFirstOccurrence(const uint8_t* input, size_t size, TextValue search) {
    if (search.Length == 0 || size < search.Length) return size;
    Scanner scanner{};
    StartScanner<false>(&scanner, input, search);
    return static_cast<size_t>(Next<false>(&scanner, input, input + size, nullptr) - input);
}

uint64_t ReplacedLength(uint64_t size, uint64_t count, uint32_t searchLength, uint32_t replaceLength) {
    return size - count * searchLength + count * replaceLength;
}

uint64_t OutputRoom(uint64_t size, uint64_t length) {
    if (length >= size) return length;
    return length + EarlyStoreReach < size ? length + EarlyStoreReach : size;
}

// The replacement's stores reach 32 bytes past its start at most, and a
// gap's early stores 32 bytes past the gap; the byte copied after an
// occurrence comes on top.
size_t ReplacerRoom(uint32_t searchLength, uint32_t replaceLength) {
    size_t replacement = replaceLength > 32 ? replaceLength : 32;
    return replacement + 2 * 32 + searchLength + 1;
}

void StartReplacer(Replacer* replacer, const uint8_t* input, size_t size, size_t from, TextValue search,
                   TextValue replacement) {
    *replacer = {};
    StartScanner<true>(&replacer->Scan, input, search);
    replacer->Search = search;
    replacer->Replacement = replacement;
    if (replacement.Length <= sizeof replacer->PaddedReplacement && replacement.Length != 0)
        memcpy(replacer->PaddedReplacement, replacement.Start, replacement.Length);
    replacer->In = input + from;
    replacer->End = input + size;
}

// Appends the replacement at out. A call to copy a few bytes would cost
// more than the rest of the replacement; the padded store stays inside the
// output's room while 32 input bytes are left.
static inline uint8_t* AppendReplacement(const Replacer& replacer, uint8_t* out, const uint8_t* in) {
    const uint32_t length = replacer.Replacement.Length;
    if (length <= sizeof replacer.PaddedReplacement && replacer.End - in >= 32)
        memcpy(out, replacer.PaddedReplacement, sizeof replacer.PaddedReplacement);
    else if (length != 0)
        memcpy(out, replacer.Replacement.Start, length);
    return out + length;
}

// The scan of a gap stops where the room would run out: the positions in
// its last search-length bytes were not tested as the start of an
// occurrence, so they are given back, to be scanned again with the next
// room. A replacement no longer than the search text keeps the output
// from outrunning the input, so one stop serves every occurrence before
// it; after a longer one the stop is worked out again. The replacer's
// fields are read into locals: stores to the output could alias them.
size_t ReplaceSome(Replacer* replacer, uint8_t* output, size_t room) {
    const Replacer& fixed = *replacer;
    const uint32_t length = fixed.Search.Length;
    const size_t reserve = ReplacerRoom(length, fixed.Replacement.Length);
    const bool grows = fixed.Replacement.Length > length;
    const uint8_t* in = fixed.In;
    const uint8_t* const end = fixed.End;
    uint8_t* out = output;
    uint8_t* const limit = output + room;
    // A local copy: stores to the output could alias the search text.
    const uint8_t* const needle = fixed.Scan.Needle;
    const uint8_t first = needle[0];
    uint64_t count = fixed.Count, passedOver = fixed.PassedOver;
    while (in < end && static_cast<size_t>(limit - out) >= reserve + length) {
        size_t span = static_cast<size_t>(limit - out) - reserve;
        const uint8_t* stop = static_cast<size_t>(end - in) > span ? in + span : end;
        for (;;) {
            const uint8_t* hit = Next<true>(&replacer->Scan, in, stop, out);
            size_t gap = static_cast<size_t>(hit - in);
            out += gap;
            if (hit == stop) {
                size_t untested = stop == end ? 0 : length - 1 < gap ? length - 1 : gap;
                out -= untested;
                in = stop - untested;
                break;
            }
            in = hit + length;
            out = AppendReplacement(fixed, out, in);
            ++count;
            if (in < end) {
                const uint8_t next = *in;
                if (next == first) passedOver += RestStandsAt(in, end, needle, length);
                *out++ = next;
                ++in;
            }
            if (grows || in >= stop) break;
        }
    }
    replacer->In = in;
    replacer->Count = count;
    replacer->PassedOver = passedOver;
    return static_cast<size_t>(out - output);
}

size_t ReplaceAll(const uint8_t* input, size_t size, TextValue search, TextValue replacement, uint8_t* output) {
    Replacer replacer;
    StartReplacer(&replacer, input, size, 0, search, replacement);
    const uint8_t* end = input + size;
    uint8_t* out = output;
    while (replacer.In < end) {
        const uint8_t* hit = Next<true>(&replacer.Scan, replacer.In, end, out);
        out += hit - replacer.In;
        if (hit == end) break;
        replacer.In = hit + search.Length;
        out = AppendReplacement(replacer, out, replacer.In);
        if (replacer.In < end) *out++ = *replacer.In++;
    }
    return static_cast<size_t>(out - output);
}
