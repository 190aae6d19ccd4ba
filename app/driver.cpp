#include "app/driver.h"

#include "app/run_state.h"
#include "cmdline/parser.h"
#include "console/console.h"
#include "walk/walk.h"

// A cut command line could end inside a -dest value and write its shortened
// bytes into every file, so a line that does not fit ends the run instead.
static void TakeCommandLine() {
    uint32_t copied = CopyBounded(sys::GetCommandLineA(), State.CommandBuffer, PathBufferSize);
    if (State.CommandBuffer[copied - 1] != '\0') FatalExit("", MessageCommandLineTooLong);
    copied = CopyBounded(sys::GetCommandLineUtf8(), State.CommandUtf8, sizeof State.CommandUtf8);
    if (State.CommandUtf8[copied - 1] != '\0') FatalExit("", MessageCommandLineTooLong);
}

// The walk ends where it started, by a handle kept for the start directory:
// on POSIX its path may be too long to read, or gone, and the run needs none
// of it. Such a failure costs the run nothing, so its error must not become
// the status of a later fatal end.
static void KeepStartDirectory() {
    State.StartHandle = OpenDirectory(".", true);
    uint32_t length = sys::GetCurrentDirectoryA(DirectoryBufferSize, State.StartDirectory);
    if (State.StartHandle == sys::InvalidHandle || length == 0 || length >= DirectoryBufferSize)
        sys::SetLastError(0);
}

// Names go out with their control bytes shown as '?' on a terminal.
static void TakeStandardOutput() {
    State.OutputHandle = sys::GetStdHandle(sys::StdOutputHandle);
    State.OutputIsTerminal = sys::GetFileType(State.OutputHandle) == sys::FileTypeChar;
}

static void PrintFigure(const char* label, uint64_t count, const char* after) {
    PrintText(label);
    PrintCount(count);
    PrintText(after);
}

static void PrintSummary() {
    PrintFigure("Summary: files read ", State.FilesRead, ", ");
    PrintFigure(State.DryRun ? "would change " : "rewritten ", State.FilesRewritten, ", ");
    PrintFigure(State.DryRun ? "occurrences to replace " : "occurrences replaced ", State.OccurrencesReplaced, ", ");
    PrintFigure("reports ", State.ReportCount, "\r\n");
}

static void ResolveAndWalk() {
    CopyBounded(State.NameBuffer, State.PatternBuffer, NameBufferSize);
    if (ResolveTarget()) WalkDirectory(State.DirectoryBuffer);
    if (State.ShowSummary) PrintSummary();
}

void RunProgram() {
    KeepStartDirectory();
    TakeStandardOutput();
    PrintText(BannerText);
    TakeCommandLine();
    if (ParseCommandLine(State.CommandBuffer) == ParseResult::WorkToDo) ResolveAndWalk();
    sys::SetCurrentDirectoryByHandle(State.StartHandle, State.StartDirectory);
    sys::ExitProcess(State.ExitCode);
}
