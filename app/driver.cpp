#include "app/driver.h"

#include "app/pairs_file.h"
#include "base/run_state.h"
#include "cmdline/parser.h"
#include "cmdline/values.h"
#include "console/console.h"
#include "rewrite/recovery.h"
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

static void PrintSummary(const RunOptions& options, const RunTotals& totals, const RunPairs& pairs) {
    PrintFigure("Summary: files read ", totals.FilesRead, ", ");
    PrintFigure(options.DryRun ? "would change " : "rewritten ", totals.FilesRewritten, ", ");
    PrintFigure(options.DryRun ? "occurrences to replace " : "occurrences replaced ", totals.OccurrencesReplaced,
                ", ");
    PrintFigure("reports ", ReportsMade(), "\r\n");
    if (pairs.Set.RunCounts) PrintPairCounts(pairs, options.DryRun || options.ShowDiff);
}

// The mask's directory part as typed names the files of the first level:
// "sub" for sub/*.txt, "" for *.txt. A root, or a drive's own directory,
// keeps its separator.
static void TakeMaskDirectory(char* directory) {
    uint32_t length = CopyBounded(State.NameBuffer, directory, NameBufferSize) - 1;
    while (length > 0 && !IsPathSeparator(directory[length - 1])) --length;
    bool keepsSeparator = length == 1 || (length > 1 && (directory[length - 1] == ':' || directory[length - 2] == ':'));
    if (length > 0 && !keepsSeparator) --length;
    directory[length] = '\0';
}

// What a run that matched no file tells on standard error, after the walk:
// the pattern and directory it searched, as resolved before the walk. A
// mask whose directory could not be resolved or entered was reported
// instead.
struct SearchedTarget {
    char Pattern[NameBufferSize];
    char Directory[DirectoryBufferSize];
};

// True when the mask's directory was searched.
static bool ResolveAndWalk(const RunOptions& options, RunTotals* totals, SearchedTarget* target, RunPairs* pairs,
                           Journal* journal) {
    RewrittenFiles rewritten = {};
    char maskDirectory[NameBufferSize];
    TakeMaskDirectory(maskDirectory);
    Replacement replacing = PlainReplacement(State.SearchText, State.ReplaceText);
    if (pairs->Set.Finder) replacing.Pairs = &pairs->Set;
    RewriteRun run = {&options, totals, &rewritten, {}, 0, maskDirectory, replacing, journal, pairs->FileItself,
                      pairs->FromDisk};
    NoteOwnOutputs(&run);
    char start[DirectoryBufferSize];
    CopyBounded(State.NameBuffer, State.PatternBuffer, NameBufferSize);
    bool searched = ResolveTarget(start);
    if (searched) {
        CopyBounded(State.PatternBuffer, target->Pattern, NameBufferSize);
        CopyBounded(State.DirectoryBuffer, target->Directory, DirectoryBufferSize);
        searched = WalkDirectory(start, State.DirectoryBuffer, &run);
    }
    ReleaseRewrittenFiles(&rewritten);
    if (options.ShowSummary) PrintSummary(options, *totals, *pairs);
    return searched;
}

static bool HasWildcard(const char* mask) {
    for (; *mask != '\0'; ++mask)
        if (*mask == '*' || *mask == '?') return true;
    return false;
}

// A mask without wildcards that names a directory; asked from the start
// directory, where the mask was typed.
static bool NamesDirectory(const char* mask) {
    if (HasWildcard(mask)) return false;
    sys::FindRecord record;
    sys::Handle search = sys::FindFirstFileA(mask, &record);
    if (search == sys::InvalidHandle) {
        sys::SetLastError(0);
        return false;
    }
    sys::FindClose(search);
    return (record.Attributes & sys::AttributeDirectory) != 0;
}

// Where a shell expands wildcards the mask must be quoted, and every name
// matches *; the Windows prompt passes *.* on as it is.
static void NoteNoMatch(const SearchedTarget& target) {
    PrintWarning("brelvan: no file matches ");
    PrintWarningName(target.Pattern);
    PrintWarning(" in ");
    PrintWarningName(target.Directory);
    PrintWarning("\r\n");
    if (!NamesDirectory(State.NameBuffer)) return;
    PrintWarning("brelvan: ");
    PrintWarningName(State.NameBuffer);
    PrintWarning(" is a directory; for the files in it write ");
    PrintWarning(sys::ShellExpandsWildcards ? "'" : "");
    PrintWarningName(State.NameBuffer);
    PrintWarning(sys::ShellExpandsWildcards ? "/*'\r\n" : "\\*.*\r\n");
}

// With --strict: 2 after any report, else 0 when a file changed (or would
// change) and 1 when none did.
static uint32_t StrictStatus(const RunTotals& totals) {
    if (ReportsMade() != 0) return 2;
    return totals.FilesRewritten != 0 ? 0 : 1;
}

// A fatal end, then a file that could not be put back, then output that
// could not be written, each keep their own status, before any other.
static uint32_t ExitStatus(const RunOptions& options, const RunTotals& totals) {
    if (State.ExitCode != 0) return State.ExitCode;
    if (totals.DamageStatus != 0) return totals.DamageStatus;
    if (OutputLost() || !options.Strict) return LostOutputStatus();
    return StrictStatus(totals);
}

// A run that writes keeps a journal unless told not to, and first puts back
// what killed runs left half written; a dry run and a diff write nothing.
static Journal* OpenJournal(const RunOptions& options, Journal* journal) {
    if (options.NoJournal || !FindJournalFolder(journal)) return nullptr;
    journal->Durable = options.Durable;
    RecoverLeftJournals(journal, false);
    return journal;
}

// --recover and --undo do that alone, and end: 0 when every file was put
// back or none had to be, 2 when a file was left.
[[noreturn]] static void PutBackAndEnd(const RunOptions& options, bool maskGiven) {
    if (maskGiven) FatalExit("", MessagePutBackTakesNoMask);
    Journal journal = {};
    RecoveryTotals left = {0, 0};
    if (FindJournalFolder(&journal)) {
        journal.Durable = options.Durable;
        left = RecoverLeftJournals(&journal, options.Recover != 0);
        if (options.Undo) left.Left += UndoLastRun(&journal, options).Left;
    } else {
        left.Left = 1;
    }
    CloseJournal(&journal);
    FlushOutput();
    sys::ExitProcess(left.Left == 0 ? 0 : 2);
}

void RunProgram() {
    RunOptions options = {};
    RunTotals totals = {};
    SearchedTarget target;
    sys::Handle start = KeepStartDirectory();
    TakeStandardOutput();
    HoldBanner();
    TakeCommandLine();
    bool work = ParseCommandLine(State.CommandBuffer, &options) == ParseResult::WorkToDo;
    ReleaseBanner(!options.Quiet);
    if (options.Recover || options.Undo) PutBackAndEnd(options, work);
    Journal journal = {};
    Journal* records = work && !options.DryRun && !options.ShowDiff ? OpenJournal(options, &journal) : nullptr;
    // The pairs file is named from the directory the run starts in, and
    // refused before any file is touched.
    RunPairs pairs = {};
    if (work) PreparePairs(options, &pairs);
    bool searched = work && ResolveAndWalk(options, &totals, &target, &pairs, records);
    ReleasePairs(&pairs);
    CloseJournal(&journal);
    sys::SetCurrentDirectoryByHandle(start, State.StartDirectory);
    if (start != sys::InvalidHandle) sys::CloseHandle(start);
    if (searched && totals.FilesMatched == 0 && !OutputLost()) NoteNoMatch(target);
    FlushOutput();
    sys::ExitProcess(ExitStatus(options, totals));
}
