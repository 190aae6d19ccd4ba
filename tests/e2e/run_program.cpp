#include "tests/e2e/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/temp_dir.h"

const char Banner[] =
    "Search/Replace utility  Version 1.2\r\n"
    "Replaces a byte string in every file that matches a mask\r\n";

// Written out here byte for byte, apart from the program's own copy, so that
// a slip in either shows.
const char Usage[] =
    "Usage:\r\n"
    "  brelvan [keys] <filename>\r\n"
    "Keys:\r\n"
    "  -R             enter directories recursively\r\n"
    "  -e             process esc-sequences in src/dest (\\\\, \\q, \\n, \\r, \\0)\r\n"
    "  -src \"find\"    string to be replaced\r\n"
    "  -dest \"new\"    string to be substituted\r\n"
    "  -h,?           show this screen\r\n"
    "Example:\r\n"
    "  brelvan -R -src \"Vasia Pupkin\" -dest \"Old Nick\" *.txt\r\n"
    "  brelvan -R -e -src \"\\\\r\\n\" -dest \"\" *.reg\r\n";

static std::string Environment(const char* name) {
    const char* value = getenv(name);
    return value ? value : "";
}

void SetLimit(int resource, unsigned long limit) {
    struct rlimit wanted = {limit, limit};
    if (setrlimit(resource, &wanted) != 0) _exit(LimitNotSet);
}

bool UnderLauncher() { return !Environment("BRELVAN_LAUNCHER").empty(); }

// One folder for the journals of the runs a test process starts, removed
// when it ends, so that no run writes into a real home.
static std::string JournalFolderOfThisProcess() {
    static std::string folder;
    if (folder.empty()) {
        folder = MakeTempDir();
        atexit([] { RemoveTree(folder); });
    }
    return folder;
}

std::string TestJournalFolder;

// A Unix path as the Windows program under Wine takes it: drive Z: is the
// Unix root.
static std::string InWindowsForm(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path[0] == '\\' ? "Z:" + path : path;
}

std::string AsTheProgramNamesIt(const std::string& path) { return UnderLauncher() ? InWindowsForm(path) : path; }

static std::string JournalFolderForRun() {
    return AsTheProgramNamesIt(TestJournalFolder.empty() ? JournalFolderOfThisProcess() : TestJournalFolder);
}

static bool HasBlank(const std::string& text) { return text.find_first_of(" \t") != std::string::npos; }

// An argument as the POSIX build puts it on the command line: quoted when
// empty or when it holds a blank, and otherwise as it is.
static std::string OnTheLine(const std::string& argument) {
    return argument.empty() || HasBlank(argument) ? '"' + argument + '"' : argument;
}

// Wine writes each argument on the Windows command line the way the C
// runtime splits it again: a double quote becomes \", and backslashes before
// the closing quote of a quoted argument are doubled. brelvan takes those
// backslashes as they stand.
static bool WineWritesAsIs(const std::string& argument) {
    if (argument.find('"') != std::string::npos) return false;
    return !(argument.empty() || HasBlank(argument)) || argument.back() != '\\';
}

// The command line that the POSIX build makes of the same arguments, for the
// starter (tests/e2e/win32_starter.cpp) to hand on whole. Wine's drive Z: is
// the Unix root.
static std::string WindowsLine(const std::string& program, const std::vector<std::string>& arguments) {
    std::string line = OnTheLine(InWindowsForm(program));
    for (const std::string& argument : arguments) line += ' ' + OnTheLine(argument);
    return line;
}

static std::vector<std::string> CommandFor(const std::vector<std::string>& arguments) {
    std::string program = Environment("BRELVAN_PROGRAM");
    if (program.empty()) throw std::runtime_error("BRELVAN_PROGRAM is not set");
    std::vector<std::string> command;
    if (UnderLauncher()) {
        command.push_back(Environment("BRELVAN_LAUNCHER"));
        bool asIs = true;
        for (const std::string& argument : arguments) asIs = asIs && WineWritesAsIs(argument);
        if (!asIs) {
            std::string starter = Environment("BRELVAN_STARTER");
            if (starter.empty()) throw std::runtime_error("an argument needs BRELVAN_STARTER (see .ci/windows)");
            command.push_back(starter);
            command.push_back(WindowsLine(program, arguments));
            return command;
        }
    }
    command.push_back(program);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

[[noreturn]] static void ExecChild(const std::vector<std::string>& command, const std::string& cwd, int out,
                                   int err, void (*prepare)(), const std::string& journal) {
    dup2(out, 1);
    dup2(err, 2);
    setenv("BRELVAN_JOURNAL_DIR", journal.c_str(), 1);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    if (prepare) prepare();
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

// Reads both pipes until both are closed, so neither can fill and stall
// the child.
static void Drain(int out, int err, RunResult* result) {
    struct pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string* sinks[2] = {&result->Out, &result->Err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

// Collects the child's output until it has ended, and its status.
static RunResult Finish(pid_t child, int out, int err) {
    RunResult result{-1, "", ""};
    Drain(out, err, &result);
    int status = 0;
    waitpid(child, &status, 0);
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// A terminal of its own: raw, so that it passes the output on as written,
// no LF turned into CR LF. Gives the side the program writes to, and the
// side the test reads.
static void OpenTerminal(int* terminal, int* reader) {
    struct termios raw = {};
    cfmakeraw(&raw);
    if (openpty(reader, terminal, nullptr, &raw, nullptr) != 0) throw std::runtime_error("openpty failed");
}

RunResult RunBrelvanOnTerminal(const std::vector<std::string>& arguments, const std::string& cwd,
                               bool errorOnTerminal) {
    std::vector<std::string> command = CommandFor(arguments);
    int out = -1, outReader = -1, err[2];
    OpenTerminal(&out, &outReader);
    if (errorOnTerminal) OpenTerminal(&err[1], &err[0]);
    else if (pipe(err) != 0) throw std::runtime_error("pipe failed");
    std::string journal = JournalFolderForRun();
    pid_t child = fork();
    if (child == 0) {
        close(outReader);
        close(err[0]);
        ExecChild(command, cwd, out, err[1], nullptr, journal);
    }
    close(out);
    close(err[1]);
    return Finish(child, outReader, err[0]);
}

// A read that waits longer than this has lost the program: the case fails
// rather than hang.
const int TerminalPatience = 60000;

static std::string ReadSome(int fd) {
    char buffer[4096];
    ssize_t got = read(fd, buffer, sizeof buffer);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
}

[[noreturn]] static void ExecOnTerminal(const std::vector<std::string>& command, const std::string& cwd,
                                        int terminal, int in, int out, const std::vector<std::string>& environment,
                                        const std::string& journal) {
    setsid();
    ioctl(terminal, TIOCSCTTY, 0);
    dup2(in >= 0 ? in : terminal, 0);
    unsetenv("NO_COLOR");
    for (const std::string& word : environment) putenv(const_cast<char*>(word.c_str()));
    ExecChild(command, cwd, out >= 0 ? out : terminal, terminal, nullptr, journal);
}

// The program's end shows on a pipe of its own, whose write end it holds
// open: the terminal's side stays open in the test, so never reads as
// closed.
TerminalRun StartOnTerminal(const std::vector<std::string>& arguments, const std::string& cwd,
                            const TerminalStreams& streams, const std::vector<std::string>& environment) {
    std::vector<std::string> command = CommandFor(arguments);
    TerminalRun run = {-1, -1, -1, -1, -1, streams.OutputToPipe, "", "", "", 0};
    int alive[2], out[2] = {-1, -1}, in[2] = {-1, -1};
    struct winsize wide = {50, 250, 0, 0};  // no line of the program's is cut
    if (openpty(&run.Screen, &run.Terminal, nullptr, nullptr, &wide) != 0 || pipe(alive) != 0 ||
        (streams.OutputToPipe && pipe(out) != 0) || (!streams.Input.empty() && pipe(in) != 0))
        throw std::runtime_error("openpty or pipe failed");
    if (in[1] >= 0 && write(in[1], streams.Input.data(), streams.Input.size()) != ssize_t(streams.Input.size()))
        throw std::runtime_error("the input does not fit in a pipe");
    if (in[1] >= 0) close(in[1]);
    std::string journal = JournalFolderForRun();
    run.Process = fork();
    if (run.Process == 0) {
        close(run.Screen);
        close(alive[0]);
        if (out[0] >= 0) close(out[0]);
        ExecOnTerminal(command, cwd, run.Terminal, in[0], out[1], environment, journal);
    }
    close(alive[1]);
    if (in[0] >= 0) close(in[0]);
    if (out[1] >= 0) close(out[1]);
    run.Alive = alive[0];
    run.Out = out[0];
    return run;
}

static void Remove(std::string* text, const std::string& what) {
    for (size_t at; (at = text->find(what)) != std::string::npos;) text->erase(at, what.size());
}

// Wine's console draws on a terminal with cursor moves of its own: it hides
// the cursor while it writes, and draws n blanks as "erase to the end of
// the line, n columns on". The program itself writes neither.
static std::string AsSeen(std::string raw) {
    Remove(&raw, "\x1b[?25l");
    Remove(&raw, "\x1b[?25h");
    const std::string erase = "\x1b[K\x1b[";
    for (size_t at = 0; (at = raw.find(erase, at)) != std::string::npos;) {
        size_t digits = at + erase.size(), end = raw.find_first_not_of("0123456789", digits);
        if (end == std::string::npos || end == digits || raw[end] != 'C') {
            at = digits;  // another move, or one yet to come whole
            continue;
        }
        raw.replace(at, end + 1 - at, std::stoul(raw.substr(digits, end - digits)), ' ');
    }
    return raw;
}

// Standard output's pipe is drained as the terminal is, so that neither
// can fill and stall the program.
static bool ReadTerminalOnce(TerminalRun* run) {
    struct pollfd fds[3] = {{run->Screen, POLLIN, 0}, {run->Alive, POLLIN, 0}, {run->Out, POLLIN, 0}};
    int ready = poll(fds, run->Out >= 0 ? 3 : 2, TerminalPatience);
    if (ready <= 0) throw std::runtime_error("the program showed nothing for a minute: " + run->Shown);
    if (fds[0].revents & POLLIN) {
        run->Raw += ReadSome(run->Screen);
        run->Shown = AsSeen(run->Raw);
        return true;
    }
    if (run->Out >= 0 && fds[2].revents) {
        std::string more = ReadSome(run->Out);
        if (more.empty()) {
            close(run->Out);
            run->Out = -1;
        }
        run->Piped += more;
        return true;
    }
    return false;  // the program ended, and the terminal holds nothing more
}

bool ShowsOnTerminal(TerminalRun* run, const std::string& text, size_t from) {
    while (run->Shown.find(text, from) == std::string::npos)
        if (!ReadTerminalOnce(run)) return false;
    return true;
}

void TypeOnTerminal(const TerminalRun& run, const std::string& keys) {
    if (write(run.Screen, keys.data(), keys.size()) != ssize_t(keys.size()))
        throw std::runtime_error("typing failed");
}

// The end of the program hung its terminal up, and with it every open of
// the terminal made before: the mode is read through an open of its own.
static unsigned long ModeOf(const char* terminal) {
    struct termios mode = {};
    int fd = open(terminal, O_RDWR | O_NOCTTY);
    if (fd < 0 || tcgetattr(fd, &mode) != 0) throw std::runtime_error("the terminal's mode cannot be read");
    close(fd);
    return mode.c_lflag;
}

RunResult FinishOnTerminal(TerminalRun* run) {
    while (ReadTerminalOnce(run)) continue;
    RunResult result{-1, run->OutputToPipe ? run->Piped : run->Shown, run->OutputToPipe ? run->Shown : ""};
    int status = 0;
    waitpid(run->Process, &status, 0);
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run->ModeLeft = ModeOf(ptsname(run->Screen));
    close(run->Screen);
    close(run->Terminal);
    close(run->Alive);
    return result;
}

// Starts command, the program or a shell that runs it, with a journal
// folder of the run's own.
static StartedProgram StartCommand(const std::vector<std::string>& command, const std::string& cwd,
                                   void (*prepare)()) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
    std::string journal = JournalFolderForRun();
    pid_t child = fork();
    if (child == 0) ExecChild(command, cwd, out[1], err[1], prepare, journal);
    close(out[1]);
    close(err[1]);
    return StartedProgram{child, out[0], err[0]};
}

static StartedProgram Start(const std::vector<std::string>& arguments, const std::string& cwd, void (*prepare)()) {
    return StartCommand(CommandFor(arguments), cwd, prepare);
}

StartedProgram StartBrelvan(const std::vector<std::string>& arguments, const std::string& cwd) {
    return Start(arguments, cwd, nullptr);
}

RunResult FinishBrelvan(const StartedProgram& started) { return Finish(started.Process, started.Out, started.Err); }

RunResult RunBrelvan(const std::vector<std::string>& arguments, const std::string& cwd, void (*prepare)()) {
    return FinishBrelvan(Start(arguments, cwd, prepare));
}

static std::string ShellQuoted(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

RunResult RunInShell(const std::string& script, const std::string& cwd) {
    std::string program = Environment("BRELVAN_PROGRAM");
    if (program.empty()) throw std::runtime_error("BRELVAN_PROGRAM is not set");
    std::string launcher = UnderLauncher() ? ShellQuoted(Environment("BRELVAN_LAUNCHER")) + " " : "";
    std::string function = "brelvan() { " + launcher + ShellQuoted(program) + " \"$@\"; }\n";
    return FinishBrelvan(StartCommand({"/bin/sh", "-c", function + script}, cwd, nullptr));
}
