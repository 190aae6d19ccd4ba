// A 64-bit checksum of bytes, to tell whether a stretch of a file holds the
// bytes a journal recorded, and whether a record reached the journal whole.
// Not for secrecy: it tells accidents apart, not a forger.
#pragma once

#include <cstddef>
#include <cstdint>

// The checksum of count bytes from the starting value start: one checksum
// covers two separate parts when the first part's is the second's start.
uint64_t Checksum(const void* bytes, size_t count, uint64_t start = 0);

// How the bulk of the bytes is summed: the fastest way the processor has,
// chosen at start; every way gives the same checksum.
enum class ChecksumWith { Portable, Sse2, Avx2 };
extern ChecksumWith ChecksumWay;
