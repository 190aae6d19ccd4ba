// Runs the program under test as a separate process.
#pragma once

#include <string>
#include <vector>

struct RunResult {
    int Status;
    std::string Out;
    std::string Err;
};

// Runs the program named by BRELVAN_PROGRAM (through BRELVAN_LAUNCHER, such
// as wine, when set) with the arguments, in the directory cwd; under Wine,
// arguments that Wine would write differently on the command line go through
// the Windows program named by BRELVAN_STARTER. prepare, when
// given, runs in the child just before it starts the program: to set a
// resource limit or give up a privilege.
RunResult RunBrelvan(const std::vector<std::string>& arguments, const std::string& cwd,
                     void (*prepare)() = nullptr);

// Runs the program as RunBrelvan does, with standard output on a
// pseudo-terminal, whose bytes make up Out; with errorOnTerminal, standard
// error on a second one, whose bytes make up Err.
RunResult RunBrelvanOnTerminal(const std::vector<std::string>& arguments, const std::string& cwd,
                               bool errorOnTerminal = false);

// Sets the soft and hard limit of the resource (RLIMIT_...) in a child
// about to start the program; a limit that cannot be set ends the child
// before the program starts, with the status LimitNotSet, which the tests
// tell from the program's own.
void SetLimit(int resource, unsigned long limit);
const int LimitNotSet = 125;

// True when the program runs under a launcher (the Windows build).
bool UnderLauncher();

// The program's banner, as both builds print it.
extern const char Banner[];
extern const char Usage[];
