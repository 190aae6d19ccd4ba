/*
 * Checks three base helpers: CopyBounded's count and terminator at a byte limit,
 * RoundedBlockSize's rounding to pages, and ReadToEnd gathering a pipe's bytes while the fake
 * system caps each transfer at 1000 bytes, once with every read succeeding and once with the fifth
 * read failing.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "base/blocks.h"
#include "base/read_file.h"
#include "base/run_state.h"
#include "system/posix/posix_internal.h"
#include "tests/support/fake_test.h"

namespace {

// Copied counts the terminator when one is written: "abc" at limit 5 copies 4 bytes, three letters
// and the NUL, while "abcde" fills all 5 with letters and leaves no NUL.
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
        // The 'z' fill lets the last check see that nothing was written at destination[Limit],
        // past the limit.
        memset(destination, 'z', sizeof destination);
        EXPECT_EQ(CopyBounded(c.Source, destination, c.Limit), c.Copied) << c.Source;
        EXPECT_EQ(memchr(destination, '\0', c.Limit) != nullptr, c.Terminated) << c.Source;
        EXPECT_EQ(memcmp(destination, c.Source, c.Copied - (c.Terminated ? 1 : 0)), 0) << c.Source;
        EXPECT_EQ(destination[c.Limit], 'z') << c.Source;
    }
}

TEST(Capacity, BlocksAreRoundedByPages) {
    // Each pair is a size and its expected block: the table rounds up to the next 4096 multiple,
    // and an exact multiple gains a page (4096 gives 8192, 0 gives 4096).
    const uint64_t cases[][2] = {{0, 4096}, {4095, 4096}, {4096, 8192}, {10240, 12288}, {25, 4096}};
    for (const auto& c : cases) EXPECT_EQ(RoundedBlockSize(c[0]), c[1]) << c[0];
}

using ReadFile = FakeSystemTest;

// A pipe gives its bytes a part at a time, to its end, however many there
// are; a read that fails fails the whole.
TEST_F(ReadFile, ReadToEndTakesAPipeWhole) {
    std::string bytes;
    for (int i = 0; i < 20000; ++i) bytes += static_cast<char>('a' + i % 26);
    for (bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "a read fails" : "every read moves a part");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fds[1]);
        fake::Reset();
        // At 1000 bytes a transfer, the 20000 bytes take at least 20 reads, so the failing fifth
        // read falls midway.
        fake::LimitTransfer(1000);
        if (failing) fake::FailCall(fake::Call::Read, 5, EIO);
        PosixFile pipeEnd{fds[0], 0, 0, {}};
        uint8_t* block = nullptr;
        uint64_t size = 0;
        EXPECT_EQ(ReadToEnd(&pipeEnd, &block, &size), !failing);
        if (!failing) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(block), size), bytes);
        } else {
            // The injected EIO is expected to surface as ErrorGenFailure.
            EXPECT_EQ(sys::GetLastError(), sys::ErrorGenFailure);
        }
        if (block) sys::GlobalFree(block);
        close(fds[0]);
    }
}

}  // namespace
