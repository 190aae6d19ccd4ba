// End-to-end cases: the built program as a separate process, its output
// bytes, its exit status and the files it leaves.
#include <gtest/gtest.h>

#include "tests/e2e/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override { dir = MakeTempDir(); }
    void TearDown() override { RemoveTree(dir); }
    RunResult Run(const std::vector<std::string>& arguments) { return RunBrelvan(arguments, dir); }
    std::string dir;
};

TEST_F(EndToEnd, NoArgumentsShowsBannerAndUsage) {
    RunResult result = Run({});
    EXPECT_EQ(result.Out, std::string(Banner) + Usage);
    EXPECT_EQ(result.Status, 0);
}

TEST_F(EndToEnd, SwitchesWithoutMaskPrintBannerOnly) {
    RunResult result = Run({"-R"});
    EXPECT_EQ(result.Out, Banner);
    EXPECT_EQ(result.Status, 0);
}

}  // namespace
