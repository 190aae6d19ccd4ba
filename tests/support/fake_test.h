// A fixture for tests that run program code over the fake system backend,
// inside a fresh temporary directory that is the working directory.
#pragma once

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <string>

#include "base/run_state.h"
#include "console/console.h"
#include "rewrite/files.h"
#include "system/fake/fake_system.h"
#include "tests/support/temp_dir.h"

// Runs body as fake::RunUntilExit does, for a body that ends the process
// while it holds handles and memory, as a fatal end does: a real exit gives
// them back to the system, so the leak checker is told to let them be.
inline bool RunUntilProcessEnd(void (*body)(), int* status) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
#endif
    bool exited = fake::RunUntilExit(body, status);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    return exited;
}

class FakeSystemTest : public ::testing::Test {
public:
    void SetUp() override {
        FlushOutput();  // what an earlier test left gathered goes to its own capture
        memset(&State, 0, sizeof State);
        Options = {};
        Totals = {};
        Rewritten = {};
        fake::StartAfresh();
        fake::FlushBeforeReading(FlushOutput);
        State.OutputHandle = sys::GetStdHandle(sys::StdOutputHandle);
        ASSERT_NE(getcwd(savedDirectory, sizeof savedDirectory), nullptr);
        directory = MakeTempDir();
        journalFolder = MakeTempDir();
        setenv("BRELVAN_JOURNAL_DIR", journalFolder.c_str(), 1);  // never a real home's
        ASSERT_EQ(chdir(directory.c_str()), 0);
    }

    void TearDown() override {
        ReleaseRewrittenFiles(&Rewritten);  // what the process exit returns
        fake::Restore();
        EXPECT_EQ(chdir(savedDirectory), 0);
        RemoveTree(directory);
        RemoveTree(journalFolder);
    }

    // Sets the search and replacement texts from strings that outlive the test.
    void SetTexts(std::string& search, std::string& replace) {
        State.SearchText = TextValue{search.data(), static_cast<uint32_t>(search.size())};
        State.ReplaceText = TextValue{replace.data(), static_cast<uint32_t>(replace.size())};
    }

    std::string directory;
    std::string journalFolder;  // where the program under test keeps its journal
    char savedDirectory[4096];

    // The run's context with the texts the state record holds now, as the
    // driver builds it; the pairs stay as the test set them.
    static RewriteRun* RunContext() {
        Context.Replacing.Search = State.SearchText;
        Context.Replacing.Replace = State.ReplaceText;
        return &Context;
    }

    // What a run carries besides the state record; static, since the code
    // under test runs from plain functions (fake::RunUntilExit).
    static RunOptions Options;
    static RunTotals Totals;
    static RewrittenFiles Rewritten;
    static RewriteRun Context;
};

inline RunOptions FakeSystemTest::Options;
inline RunTotals FakeSystemTest::Totals;
inline RewrittenFiles FakeSystemTest::Rewritten;
inline RewriteRun FakeSystemTest::Context = {&FakeSystemTest::Options, &FakeSystemTest::Totals,
                                             &FakeSystemTest::Rewritten, {}, 0, "", {}, nullptr, nullptr, {}, 0, {}, 0, 0};
