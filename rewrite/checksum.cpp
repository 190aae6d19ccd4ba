// Four lanes take eight bytes each per round, multiplied and rotated, so
// that a round costs about one multiplication per eight bytes and the lanes
// run side by side; the lanes are then folded together with the length and
// the last bytes, and the sum is mixed so that each input bit moves about
// half the output bits.
#include "rewrite/checksum.h"

#include <string.h>

namespace {

const uint64_t Prime1 = 0x9E3779B185EBCA87u;
const uint64_t Prime2 = 0xC2B2AE3D27D4EB4Fu;
const uint64_t Prime3 = 0x165667B19E3779F9u;

inline uint64_t Rotate(uint64_t value, int bits) { return value << bits | value >> (64 - bits); }

inline uint64_t Load(const uint8_t* at) {
    uint64_t value;
    memcpy(&value, at, sizeof value);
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

}  // namespace

uint64_t Checksum(const void* bytes, size_t count, uint64_t seed) {
    const uint8_t* at = static_cast<const uint8_t*>(bytes);
    const uint8_t* end = at + count;
    uint64_t lanes[4] = {seed + Prime1 + Prime2, seed + Prime2, seed, seed - Prime1};
    for (; end - at >= 32; at += 32)
        for (int i = 0; i < 4; ++i) lanes[i] = Round(lanes[i], Load(at + 8 * i));
    uint64_t sum = Rotate(lanes[0], 1) + Rotate(lanes[1], 7) + Rotate(lanes[2], 12) + Rotate(lanes[3], 18);
    sum += static_cast<uint64_t>(count) * Prime3;
    for (; end - at >= 8; at += 8) sum = Rotate(sum ^ Round(0, Load(at)), 27) * Prime1 + Prime3;
    for (; at < end; ++at) sum = Rotate(sum ^ (*at * Prime1), 11) * Prime2;
    return Mix(sum);
}
