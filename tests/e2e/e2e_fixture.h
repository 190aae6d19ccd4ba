// A fixture for end-to-end cases: a fresh temporary directory in which the
// program runs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/run_program.h"
#include "tests/support/temp_dir.h"

// The lines of a run's output in byte order: the files of one directory
// come in the order the system lists them, which differs between builds.
inline std::vector<std::string> SortedLines(const std::string& out) {
    std::vector<std::string> lines;
    for (size_t start = 0, end; start < out.size(); start = end + 2) {
        end = out.find("\r\n", start);
        if (end == std::string::npos) end = out.size();
        lines.push_back(out.substr(start, end - start));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override { dir = MakeTempDir(); }
    void TearDown() override { RemoveTree(dir); }
    RunResult Run(const std::vector<std::string>& arguments, void (*prepare)() = nullptr) {
        return RunBrelvan(arguments, dir, prepare);
    }
    std::string Path(const std::string& relative) const { return dir + "/" + relative; }
    void Write(const std::string& relative, const std::string& bytes) const { WriteBytes(Path(relative), bytes); }
    std::string Read(const std::string& relative) const { return ReadBytes(Path(relative)); }
    void Mkdir(const std::string& relative) const { MakeDirectory(Path(relative)); }
    std::string dir;
};

// Cases whose runs keep a journal folder of the case's own, to look at or
// to undo from.
class EndToEndWithJournal : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        folder = MakeTempDir();
        TestJournalFolder = folder;
    }
    void TearDown() override {
        TestJournalFolder.clear();
        RemoveTree(folder);
        EndToEnd::TearDown();
    }
    std::string folder;
};
