// Runs the whole program in the test's own process, over the fake backend.
#pragma once

#include <string>
#include <vector>

#include "app/driver.h"
#include "tests/support/fake_test.h"

// The arguments the program receives, its name first, as a shell passes
// them.
inline std::vector<std::string> ProgramArguments;

// Hands ProgramArguments to the program and runs it; it ends the process.
inline void ReceiveAndRun() {
    std::vector<char*> argv;
    for (std::string& word : ProgramArguments) argv.push_back(word.data());
    sys::ReceiveArguments(static_cast<int>(argv.size()), argv.data());
    RunProgram();
}

// Runs the program with the arguments and gives its status. The program
// always ends the process, at times (a fatal end) while it holds handles
// and memory.
inline int RunWith(std::vector<std::string> arguments) {
    ProgramArguments = std::move(arguments);
    int status = -1;
    EXPECT_TRUE(RunUntilProcessEnd(ReceiveAndRun, &status));
    return status;
}
