// Bytes go in stripes of 64 into eight 64-bit lanes. Each lane adds the
// eight bytes its neighbour takes, unchanged, and the product of the two
// 32-bit halves of its own eight bytes mixed with a key of the lane and the
// stripe's place in its block: one 32 by 32 bit
// multiplication per eight bytes, which SSE2 does for two lanes at once and
// AVX2 for four, so that the sum keeps pace with memory. Every 16 stripes
// the lanes are scrambled (shifted onto themselves and multiplied), so that
// no bit stays where it was for long. The lanes are then folded together
// with the length and the last bytes, and the sum is mixed so that each
// input bit moves about half the output bits. The three ways of summing
// give the same checksum, so that a journal does not depend on the
// processor that wrote it.
#include "rewrite/checksum.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

const uint64_t Prime1 = 0x9E3779B185EBCA87u;
const uint64_t Prime2 = 0xC2B2AE3D27D4EB4Fu;
const uint64_t Prime3 = 0x165667B19E3779F9u;
const uint64_t Prime32 = 0x9E3779B1u;

const size_t Stripe = 64;
const size_t StripesPerBlock = 16;
const int Lanes = 8;

// Stripe n of a block keys its lanes with StripeKeys[n] to [n + 7], so
// that two stripes of a block that trade places change the sum.
const uint64_t StripeKeys[Lanes + StripesPerBlock - 1] = {
    0x2CB0F69F4ABEA221u, 0x9417034723148989u, 0xDD555950609DFE03u, 0xDBAFB150DEB12800u, 0x7E789B2E6C442CB6u,
    0xF41E5636C7E4F8C4u, 0x0959D150F8FBA7E4u, 0xA97316F13CDB9EEAu, 0x74CD8258F9520068u, 0x55C74A62E116868Bu,
    0xD2F4C799A2023CBDu, 0xDF98CB79A37B51B9u, 0x396F5885524F3905u, 0xAF1D56386CA3B276u, 0xA9FFBE6B5104E85Au,
    0x6BD0C51B9FD533B3u, 0x980CE91C50AB4B56u, 0x28AC395780FE62C5u, 0x768912E3A6BCEDC7u, 0x50B3E8C9332C7C88u,
    0xCE3BBFE520BD47DAu, 0xCBA6C8E8E0BB7C4Fu, 0xBF194DB8434A346Du};
alignas(32) const uint64_t ScrambleKeys[Lanes] = {
    0x7D8F2A7B60416D7Fu, 0x0849D1F6E0E10A5Eu, 0x7654B590D064E22Fu, 0x16D1DA9507DF3AF2u,
    0xF63AEF1089EA30E4u, 0x9ADE6673CC6C522Bu, 0x4C75BC274E37087Cu, 0xD35E12B49F51F27Bu};

inline uint64_t Rotate(uint64_t value, int bits) { return value << bits | value >> (64 - bits); }

inline uint64_t Load(const uint8_t* at) {
    uint64_t value;
    memcpy(&value, at, sizeof value);  // the bytes in the order a little-endian processor loads them
    return value;
}

inline uint64_t Round(uint64_t lane, uint64_t input) { return Rotate(lane + input * Prime2, 31) * Prime1; }

inline uint64_t Mix(uint64_t value) {
    value ^= value >> 33;
    value *= Prime2;
    value ^= value >> 29;
    value *= Prime3;
    return value ^ value >> 32;
}

// Adds up to a block's stripes, from its first.
void AddStripesPortable(uint64_t* lanes, const uint8_t* at, size_t stripes) {
    for (size_t n = 0; n < stripes; ++n, at += Stripe)
        for (int i = 0; i < Lanes; ++i) {
            uint64_t input = Load(at + 8 * i), keyed = input ^ StripeKeys[n + i];
            lanes[i ^ 1] += input;
            lanes[i] += (keyed & 0xFFFFFFFFu) * (keyed >> 32);
        }
}

void ScramblePortable(uint64_t* lanes) {
    for (int i = 0; i < Lanes; ++i) lanes[i] = (lanes[i] ^ lanes[i] >> 47 ^ ScrambleKeys[i]) * Prime32;
}

#if defined(__SSE2__)
void AddStripesSse2(uint64_t* lanes, const uint8_t* at, size_t stripes) {
    __m128i* sums = reinterpret_cast<__m128i*>(lanes);
    for (size_t n = 0; n < stripes; ++n, at += Stripe)
        for (int i = 0; i < Lanes / 2; ++i) {
            __m128i input = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at) + i);
            __m128i key = _mm_loadu_si128(reinterpret_cast<const __m128i*>(StripeKeys + n) + i);
            __m128i keyed = _mm_xor_si128(input, key);
            __m128i product = _mm_mul_epu32(keyed, _mm_srli_epi64(keyed, 32));
            __m128i swapped = _mm_shuffle_epi32(input, _MM_SHUFFLE(1, 0, 3, 2));
            sums[i] = _mm_add_epi64(_mm_add_epi64(sums[i], swapped), product);
        }
}

void ScrambleSse2(uint64_t* lanes) {
    __m128i* sums = reinterpret_cast<__m128i*>(lanes);
    const __m128i* keys = reinterpret_cast<const __m128i*>(ScrambleKeys);
    const __m128i prime = _mm_set1_epi32(static_cast<int>(Prime32));
    for (int i = 0; i < Lanes / 2; ++i) {
        __m128i value = _mm_xor_si128(_mm_xor_si128(sums[i], _mm_srli_epi64(sums[i], 47)), _mm_load_si128(keys + i));
        __m128i low = _mm_mul_epu32(value, prime);
        __m128i high = _mm_mul_epu32(_mm_srli_epi64(value, 32), prime);
        sums[i] = _mm_add_epi64(low, _mm_slli_epi64(high, 32));
    }
}
#endif

#if defined(__x86_64__)
__attribute__((target("avx2"))) void AddStripesAvx2(uint64_t* lanes, const uint8_t* at, size_t stripes) {
    __m256i* sums = reinterpret_cast<__m256i*>(lanes);
    for (size_t n = 0; n < stripes; ++n, at += Stripe)
        for (int i = 0; i < Lanes / 4; ++i) {
            __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at) + i);
            __m256i key = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(StripeKeys + n) + i);
            __m256i keyed = _mm256_xor_si256(input, key);
            __m256i product = _mm256_mul_epu32(keyed, _mm256_srli_epi64(keyed, 32));
            __m256i swapped = _mm256_shuffle_epi32(input, _MM_SHUFFLE(1, 0, 3, 2));
            sums[i] = _mm256_add_epi64(_mm256_add_epi64(sums[i], swapped), product);
        }
}

__attribute__((target("avx2"))) void ScrambleAvx2(uint64_t* lanes) {
    __m256i* sums = reinterpret_cast<__m256i*>(lanes);
    const __m256i* keys = reinterpret_cast<const __m256i*>(ScrambleKeys);
    const __m256i prime = _mm256_set1_epi32(static_cast<int>(Prime32));
    for (int i = 0; i < Lanes / 4; ++i) {
        __m256i value = _mm256_xor_si256(_mm256_xor_si256(sums[i], _mm256_srli_epi64(sums[i], 47)),
                                         _mm256_load_si256(keys + i));
        __m256i low = _mm256_mul_epu32(value, prime);
        __m256i high = _mm256_mul_epu32(_mm256_srli_epi64(value, 32), prime);
        sums[i] = _mm256_add_epi64(low, _mm256_slli_epi64(high, 32));
    }
}
#endif

// The ways of summing: stripes of at most one block, from its first, and
// the scramble after a full block.
struct SumWay {
    void (*AddStripes)(uint64_t* lanes, const uint8_t* at, size_t stripes);
    void (*Scramble)(uint64_t* lanes);
};

SumWay WayOf(ChecksumWith way) {
#if defined(__x86_64__)
    if (way == ChecksumWith::Avx2) return {AddStripesAvx2, ScrambleAvx2};
#endif
#if defined(__SSE2__)
    if (way != ChecksumWith::Portable) return {AddStripesSse2, ScrambleSse2};
#endif
    (void)way;
    return {AddStripesPortable, ScramblePortable};
}

// Sums the whole stripes of count bytes into the lanes, scrambling after
// every full block; returns the bytes it took.
size_t AddStripes(uint64_t* lanes, const uint8_t* at, size_t count) {
    const SumWay way = WayOf(ChecksumWay);
    size_t stripes = count / Stripe;
    for (size_t done = 0; done < stripes; done += StripesPerBlock) {
        size_t now = stripes - done < StripesPerBlock ? stripes - done : StripesPerBlock;
        way.AddStripes(lanes, at + done * Stripe, now);
        if (now == StripesPerBlock) way.Scramble(lanes);
    }
    return stripes * Stripe;
}

ChecksumWith FastestWay() {
#if defined(__x86_64__)
    __builtin_cpu_init();  // static initialisation may come before the compiler's own
    if (__builtin_cpu_supports("avx2")) return ChecksumWith::Avx2;
#endif
#if defined(__SSE2__)
    return ChecksumWith::Sse2;
#else
    return ChecksumWith::Portable;
#endif
}

}  // namespace

ChecksumWith ChecksumWay = FastestWay();

uint64_t Checksum(const void* bytes, size_t count, uint64_t start) {
    const uint8_t* at = static_cast<const uint8_t*>(bytes);
    alignas(32) uint64_t lanes[Lanes];
    for (int i = 0; i < Lanes; ++i) lanes[i] = start + Prime1 * static_cast<uint64_t>(i + 1);
    size_t taken = AddStripes(lanes, at, count);
    const uint8_t* end = at + count;
    at += taken;
    uint64_t sum = static_cast<uint64_t>(count) * Prime3 + start;
    for (int i = 0; i < Lanes; ++i) sum = Rotate(sum ^ Round(0, lanes[i]), 27) * Prime1 + Prime3;
    for (; end - at >= 8; at += 8) sum = Rotate(sum ^ Round(0, Load(at)), 27) * Prime1 + Prime3;
    for (; at < end; ++at) sum = Rotate(sum ^ (*at * Prime1), 11) * Prime2;
    return Mix(sum);
}
