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

// Runs script with /bin/sh in the directory cwd, where the word brelvan
// runs the program under test (through its launcher, when set): to see what
// a user typing there gets, the shell's expansions included.
RunResult RunInShell(const std::string& script, const std::string& cwd);

// The program started and not yet waited for: its process and the pipes of
// its standard output and error.
struct StartedProgram {
    int Process;
    int Out;
    int Err;
};

// Starts the program as RunBrelvan does, without waiting for it.
StartedProgram StartBrelvan(const std::vector<std::string>& arguments, const std::string& cwd);

// Reads what the started program writes until it ends, and its status (128
// and the signal's number when a signal ended it).
RunResult FinishBrelvan(const StartedProgram& started);

// Runs the program as RunBrelvan does, with standard output on a
// pseudo-terminal, whose bytes make up Out; with errorOnTerminal, standard
// error on a second one, whose bytes make up Err.
RunResult RunBrelvanOnTerminal(const std::vector<std::string>& arguments, const std::string& cwd,
                               bool errorOnTerminal = false);

// The program started on a pseudo-terminal of its own, as a person at a
// terminal starts it: the terminal is its controlling terminal, in its
// usual mode (lines, echo, Ctrl-C), and its standard input, output and
// error but where told otherwise.
struct TerminalRun {
    int Process;
    int Screen;    // the test's side: what the program shows, and the keys typed
    int Terminal;  // the program's side, kept to look at the terminal's mode
    int Alive;     // ends (reads as closed) when the program ends
    int Out;       // standard output's pipe while it is open; else -1
    bool OutputToPipe;
    std::string Raw;    // the bytes the terminal got so far
    std::string Shown;  // what they showed (under Wine, its console's cursor moves taken out)
    std::string Piped;  // what standard output's pipe held so far
    unsigned long ModeLeft;  // the terminal's local modes (c_lflag) once the program ended
};

// What the program's standard streams are, beside the terminal.
struct TerminalStreams {
    bool OutputToPipe;
    std::string Input;  // given, standard input is a pipe that holds it
};

// Starts the program on a terminal; environment holds NAME=VALUE words
// set for it (NO_COLOR is unset first, whatever the tests run with).
TerminalRun StartOnTerminal(const std::vector<std::string>& arguments, const std::string& cwd,
                            const TerminalStreams& streams = {}, const std::vector<std::string>& environment = {});

// Reads what the terminal shows until Shown holds text from offset from
// on; false when the program ended first.
bool ShowsOnTerminal(TerminalRun* run, const std::string& text, size_t from = 0);

// Types the keys on the terminal.
void TypeOnTerminal(const TerminalRun& run, const std::string& keys);

// Reads the rest until the program ends. Out is what standard output's
// pipe held, and Err what the terminal showed; without such a pipe Out is
// what the terminal showed.
RunResult FinishOnTerminal(TerminalRun* run);

// Sets the soft and hard limit of the resource (RLIMIT_...) in a child
// about to start the program; a limit that cannot be set ends the child
// before the program starts, with the status LimitNotSet, which the tests
// tell from the program's own.
void SetLimit(int resource, unsigned long limit);
const int LimitNotSet = 125;

// The folder the runs' journals go to (BRELVAN_JOURNAL_DIR): when empty, a
// folder of the test process's own, never a real home.
extern std::string TestJournalFolder;

// True when the program runs under a launcher (the Windows build).
bool UnderLauncher();

// A path as the program under test names it: as it is, or under Wine in
// Windows' form, drive Z: being the Unix root.
std::string AsTheProgramNamesIt(const std::string& path);

// The program's banner, as both builds print it.
extern const char Banner[];
extern const char Usage[];
