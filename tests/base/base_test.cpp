#include <gtest/gtest.h>
#include <string.h>

#include "base/blocks.h"
#include "base/run_state.h"

namespace {

struct BoundedCase {
    const char* Source;
    uint32_t Limit;
    uint32_t Copied;
    bool Terminated;
};

TEST(CopyBounded, CopiesUpToTheLimit) {
    const BoundedCase cases[] = {
        {"", 5, 1, true}, {"abc", 5, 4, true}, {"abcd", 5, 5, true}, {"abcde", 5, 5, false}, {"abcdefgh", 5, 5, false},
    };
    for (const BoundedCase& c : cases) {
        char destination[8];
        memset(destination, 'z', sizeof destination);
        EXPECT_EQ(CopyBounded(c.Source, destination, c.Limit), c.Copied) << c.Source;
        EXPECT_EQ(memchr(destination, '\0', c.Limit) != nullptr, c.Terminated) << c.Source;
        EXPECT_EQ(memcmp(destination, c.Source, c.Copied - (c.Terminated ? 1 : 0)), 0) << c.Source;
        EXPECT_EQ(destination[c.Limit], 'z') << c.Source;
    }
}

TEST(Capacity, BlocksAreRoundedByPages) {
    const uint64_t cases[][2] = {{0, 4096}, {4095, 4096}, {4096, 8192}, {10240, 12288}, {25, 4096}};
    for (const auto& c : cases) EXPECT_EQ(RoundedBlockSize(c[0]), c[1]) << c[0];
}

}  // namespace
