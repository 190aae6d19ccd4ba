#include "rewrite/checksum.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

std::vector<uint8_t> RandomBytes(size_t count) {
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

// The ways this processor can sum: the one chosen at start and the slower
// ones below it.
std::vector<ChecksumWith> WaysHere() {
    std::vector<ChecksumWith> ways;
    for (ChecksumWith way : {ChecksumWith::Portable, ChecksumWith::Sse2, ChecksumWith::Avx2}) {
        ways.push_back(way);
        if (way == ChecksumWay) break;
    }
    return ways;
}

uint64_t ChecksumWithWay(ChecksumWith way, const uint8_t* bytes, size_t count, uint64_t start) {
    const ChecksumWith chosen = ChecksumWay;
    ChecksumWay = way;
    uint64_t sum = Checksum(bytes, count, start);
    ChecksumWay = chosen;
    return sum;
}

// Lengths around the stripe and the block, from a start that is not
// aligned, from two starts: a journal must read the same whatever processor
// wrote it.
TEST(Checksum, EveryWayOfSummingGivesTheSameChecksum) {
    std::vector<ChecksumWith> ways = WaysHere();
    if (ways.size() == 1) GTEST_SKIP() << "this processor sums only the portable way";
    std::vector<uint8_t> bytes = RandomBytes(5000);
    for (size_t count : {0, 1, 7, 8, 63, 64, 65, 127, 1023, 1024, 1025, 2048, 3000, 4095}) {
        for (uint64_t start : {uint64_t{0}, uint64_t{0x123456789ABCDEFu}}) {
            uint64_t portable = ChecksumWithWay(ChecksumWith::Portable, bytes.data() + 3, count, start);
            for (ChecksumWith way : ways)
                EXPECT_EQ(ChecksumWithWay(way, bytes.data() + 3, count, start), portable)
                    << "way " << static_cast<int>(way) << ", " << count << " bytes";
        }
    }
}

// A torn or stale record must not pass: every bit of the input, its
// length and the start change the sum, in every way of summing.
TEST(Checksum, AnyBitFlippedChangesTheChecksum) {
    std::vector<uint8_t> bytes = RandomBytes(2100);
    for (ChecksumWith way : WaysHere()) {
        SCOPED_TRACE(static_cast<int>(way));
        uint64_t sum = ChecksumWithWay(way, bytes.data(), bytes.size(), 5);
        EXPECT_NE(ChecksumWithWay(way, bytes.data(), bytes.size(), 6), sum) << "start";
        EXPECT_NE(ChecksumWithWay(way, bytes.data(), bytes.size() - 1, 5), sum) << "length";
        for (size_t at = 0; at < bytes.size(); at += 13) {
            for (int bit = 0; bit < 8; ++bit) {
                bytes[at] ^= static_cast<uint8_t>(1 << bit);
                EXPECT_NE(ChecksumWithWay(way, bytes.data(), bytes.size(), 5), sum) << "byte " << at << " bit " << bit;
                bytes[at] ^= static_cast<uint8_t>(1 << bit);
            }
        }
    }
}

// The same bytes at another place in a block: the lanes must not let two
// stripes trade places unnoticed.
TEST(Checksum, StripesInAnotherOrderChangeTheChecksum) {
    std::vector<uint8_t> bytes = RandomBytes(4096);
    std::vector<uint8_t> swapped = bytes;
    std::copy(bytes.begin() + 64, bytes.begin() + 128, swapped.begin());
    std::copy(bytes.begin(), bytes.begin() + 64, swapped.begin() + 64);
    for (ChecksumWith way : WaysHere())
        EXPECT_NE(ChecksumWithWay(way, swapped.data(), swapped.size(), 0),
                  ChecksumWithWay(way, bytes.data(), bytes.size(), 0))
            << "way " << static_cast<int>(way);
}

}  // namespace
