#include "app/driver.h"

#include "app/run_state.h"
#include "cmdline/parser.h"
#include "cmdline/values.h"
#include "console/console.h"
#include "walk/walk.h"

// A cut command line could end inside a -dest value and write its shortened
// bytes into every file, so a line that does not fit ends the run instead.
static void TakeCommandLine() {
    uint32_t copied = CopyBounded(sys::GetCommandLineA(), State.CommandBuffer, PathBufferSize);
    if (State.CommandBuffer[copied - 1] != '\0') FatalExit("", MessageCommandLineTooLong);
    TakeUtf8CommandLine(sys::GetCommandLineUtf8());
}

// The walk ends where it started, by a handle kept for the start directory:
// on POSIX its path may be too long to read, or gone, and the run needs none
// of it (a relative mask is opened from the working directory, never by its
// path). Such a failure costs the run nothing, so its error must not become
// the status of a later fatal end.
static sys::Handle KeepStartDirectory() {
    sys::Handle start = OpenDirectory(".", true);
    uint32_t length = sys::GetCurrentDirectoryA(DirectoryBufferSize, State.StartDirectory);
    if (start == sys::InvalidHandle || length == 0 || length >= DirectoryBufferSize) sys::SetLastError(0);
    return start;
}

static void PrintFigure(const char* label, uint64_t count, const char* after) {
    PrintText(label);
    PrintCount(count);
    PrintText(after);
}

static void PrintSummary(const RunOptions& options, const RunTotals& totals) {
    PrintFigure("Summary: files read ", totals.FilesRead, ", ");
    PrintFigure(options.DryRun ? "would change " : "rewritten ", totals.FilesRewritten, ", ");
    PrintFigure(options.DryRun ? "occurrences to replace " : "occurrences replaced ", totals.OccurrencesReplaced,
                ", ");
    PrintFigure("reports ", ReportsMade(), "\r\n");
}

static void ResolveAndWalk(const RunOptions& options, RunTotals* totals) {
    RewrittenFiles rewritten = {};
    RewriteRun run = {&options, totals, &rewritten, {}, 0};
    NoteOwnOutputs(&run);
    char start[DirectoryBufferSize];
    CopyBounded(State.NameBuffer, State.PatternBuffer, NameBufferSize);
    if (ResolveTarget(start)) WalkDirectory(start, State.DirectoryBuffer, &run);
    ReleaseRewrittenFiles(&rewritten);
    if (options.ShowSummary) PrintSummary(options, *totals);
}

// A file that could not be put back ends the run with that failure's code.
void RunProgram() {
    RunOptions options = {};
    RunTotals totals = {};
    sys::Handle start = KeepStartDirectory();
    TakeStandardOutput();
    PrintText(BannerText);
    TakeCommandLine();
    if (ParseCommandLine(State.CommandBuffer, &options) == ParseResult::WorkToDo) ResolveAndWalk(options, &totals);
    sys::SetCurrentDirectoryByHandle(start, State.StartDirectory);
    if (start != sys::InvalidHandle) sys::CloseHandle(start);
    sys::ExitProcess(State.ExitCode != 0 ? State.ExitCode : totals.DamageStatus);
}
