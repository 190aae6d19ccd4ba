#include "rewrite/in_place.h"

#include "tests/support/fake_test.h"

namespace {

using InPlace = FakeSystemTest;

sys::Handle OpenForReading(const char* name) {
    return sys::CreateFileA(name, sys::GenericRead | sys::GenericWrite, sys::FileShareRead | sys::FileShareWrite,
                            nullptr, sys::OpenExisting, sys::FileAttributeNormal, nullptr);
}

// A step taken out of its order does nothing: no byte reaches the file,
// and an end asked before the write finished never reads as success.
TEST_F(InPlace, StepsOutOfOrderDoNothing) {
    const std::string original = "foo";
    WriteBytes("a.txt", original);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(original.data());
    const uint8_t* newBytes = reinterpret_cast<const uint8_t*>("bar");
    sys::Handle reader = OpenForReading("a.txt");
    ASSERT_NE(reader, sys::InvalidHandle);
    sys::FileInformation read;
    ASSERT_TRUE(sys::GetFileInformationByHandle(reader, &read));

    InPlaceWrite unopened = {};
    EXPECT_FALSE(WriteNewBytes(&unopened, 0, newBytes, 3, true));
    FinishInPlace(&unopened, 3);
    EXPECT_EQ(unopened.Step, WriteStep::Unopened);
    EXPECT_EQ(EndInPlace(&unopened).Outcome, WriteOutcome::Damaged);

    InPlaceWrite write = {};
    ASSERT_TRUE(BeginInPlace(&write, reader, bytes, read, true, nullptr, nullptr));
    EXPECT_FALSE(BeginInPlace(&write, reader, bytes, read, true, nullptr, nullptr));
    EXPECT_EQ(EndInPlace(&write).Outcome, WriteOutcome::Damaged);  // not finished yet
    EXPECT_TRUE(WriteNewBytes(&write, 0, newBytes, 3, true));
    FinishInPlace(&write, 3);
    EXPECT_FALSE(WriteNewBytes(&write, 0, bytes, 3, true));  // finished: the file stays new
    WriteResult result = EndInPlace(&write);
    EXPECT_EQ(result.Outcome, WriteOutcome::NewContentWhole);
    EXPECT_EQ(write.Step, WriteStep::Ended);
    ReleaseInterruptions();
    sys::CloseHandle(reader);
    EXPECT_EQ(ReadBytes("a.txt"), "bar");
}

}  // namespace
