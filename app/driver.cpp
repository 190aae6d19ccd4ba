#include "app/driver.h"

#include "app/file_list.h"
#include "app/pairs_file.h"
#include "base/run_state.h"
#include "cmdline/command_line.h"
#include "cmdline/parser.h"
#include "console/console.h"
#include "console/memory.h"
#include "console/question.h"
#include "rewrite/recovery.h"
#include "walk/walk.h"

// A cut command line could end inside a -dest value and write its shortened
// bytes into every file, so a line that does not fit ends the run instead.
// What is measured is the line without its long options and the masks
// after the first (cmdline/command_line.h).
static void TakeWholeCommandLine() {
    if (!TakeCommandLine(sys::GetCommandLineA(), sys::GetCommandLineUtf8()))
        FatalExit("", MessageCommandLineTooLong);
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
    PrintFigure("reports ", ReportsMade(), "");
    if (options.SkipBinary) PrintFigure(", binary files skipped ", totals.BinaryFilesSkipped, "");
    if (options.Confirm) PrintFigure(", declined ", totals.FilesDeclined, "");
    PrintText("\r\n");
    if (pairs.Set.RunCounts) PrintPairCounts(pairs, options.DryRun || options.ShowDiff);
}

// The mask's directory part as typed names the files of the first level:
// "sub" for sub/*.txt, "" for *.txt. A root, or a drive's own directory,
// keeps its separator.
static void TakeMaskDirectory(const char* mask, char* directory) {
    uint32_t length = CopyBounded(mask, directory, DirectoryBufferSize) - 1;
    while (length > 0 && !IsPathSeparator(directory[length - 1])) --length;
    bool keepsSeparator = length == 1 || (length > 1 && (directory[length - 1] == ':' || directory[length - 2] == ':'));
    if (length > 0 && !keepsSeparator) --length;
    directory[length] = '\0';
}

// What one mask needs beside the state record, taken once for the run: on
// Windows a path may take 96 KiB, too much for the stack three times over.
struct TargetRoom {
    char MaskDirectory[DirectoryBufferSize];  // as typed
    char Start[DirectoryBufferSize];          // the path the walk opens
};

// True when the mask's directory was searched; the run's RelativeDirectory
// is "" again afterwards.
static bool ResolveAndWalk(const char* mask, RewriteRun* run, TargetRoom* room) {
    TakeMaskDirectory(mask, room->MaskDirectory);
    run->RelativeDirectory = room->MaskDirectory;
    bool searched = ResolveTarget(mask, room->Start) && WalkDirectory(room->Start, State.DirectoryBuffer, run);
    run->RelativeDirectory = "";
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
// matches *; the Windows prompt passes *.* on as it is. The pattern and the
// directory are those the mask resolved to, which the walk leaves as they
// were.
static void NoteNoMatch(const char* mask) {
    PrintWarning("brelvan: no file matches ");
    PrintWarningName(State.PatternBuffer);
    PrintWarning(" in ");
    PrintWarningName(State.DirectoryBuffer);
    PrintWarning("\r\n");
    if (!NamesDirectory(mask)) return;
    PrintWarning("brelvan: ");
    PrintWarningName(mask);
    PrintWarning(" is a directory; for the files in it write ");
    PrintWarning(sys::ShellExpandsWildcards ? "'" : "");
    PrintWarningName(mask);
    PrintWarning(sys::ShellExpandsWildcards ? "/*'\r\n" : "\\*.*\r\n");
}

// Every mask after the first is resolved from the start directory, as the
// first was: a way back that fails would resolve it from elsewhere.
static void ReturnToStart(sys::Handle start) {
    if (start == sys::InvalidHandle || !sys::SetCurrentDirectoryByHandle(start, State.StartDirectory))
        FatalExit(State.StartDirectory[0] != '\0' ? State.StartDirectory : ".", MessageCantReturnToDirectory);
}

// Handles one mask from the start directory, which it returns to, and notes
// when it matched no file; a mask whose directory could not be resolved or
// entered was reported instead.
static void HandleMask(const char* mask, RewriteRun* run, TargetRoom* room, sys::Handle start) {
    uint64_t matchedBefore = run->Totals->FilesMatched;
    bool searched = ResolveAndWalk(mask, run, room);
    ReturnToStart(start);
    if (searched && run->Totals->FilesMatched == matchedBefore && !RunStops()) NoteNoMatch(mask);
}

static void PrintWarningNumber(uint64_t count, const char* one, const char* many) {
    PrintWarningCount(count);
    PrintWarning(count == 1 ? one : many);
}

// The engine copies the byte after a replacement untested: an occurrence
// that begins there is passed over, and the run says how many were.
static void NotePassedOver(const RunOptions& options, const RunTotals& totals) {
    if (totals.OccurrencesPassedOver == 0) return;
    PrintWarning(options.DryRun || options.ShowDiff ? "brelvan: would pass over " : "brelvan: passed over ");
    PrintWarningNumber(totals.OccurrencesPassedOver, " occurrence in ", " occurrences in ");
    PrintWarningNumber(totals.FilesPassedOver, " file", " files");
    PrintWarning(" that stood right after a replaced one (the byte after a replacement is not tested); "
                 "--adjacent replaces them too\r\n");
}

static void NoteBinaryFilesSkipped(const RunTotals& totals) {
    if (totals.BinaryFilesSkipped == 0) return;
    PrintWarning("brelvan: left alone ");
    PrintWarningNumber(totals.BinaryFilesSkipped, " file that holds", " files that hold");
    PrintWarning(" a zero byte (--skip-binary)\r\n");
}

// A name from a file list, from the start directory, which it returns to:
// handled as a mask without wildcards whose pattern stands for that name
// alone. A name that names a directory by its form is reported as one.
static void HandleListedName(const char* name, RewriteRun* run, TargetRoom* room, sys::Handle start) {
    if (NamesDirectoryByForm(name)) {
        ReportError(name, MessageIsDirectory);
        return;
    }
    ResolveAndWalk(name, run, room);
    ReturnToStart(start);
}

// The masks in their order on the line, the first from NameBuffer, or the
// names of the file list; a file that several of them reach is rewritten
// once, as a file reached under several names is. The pairs file and the
// file list are never rewritten. Output that could not be written stops
// the run before its next mask or name.
static void HandleTargets(const RunOptions& options, RunTotals* totals, RunPairs* pairs, FileList* list,
                          Journal* journal, Questions* asking, sys::Handle start) {
    RewrittenFiles rewritten = {};
    Replacement replacing = PlainReplacement(State.SearchText, State.ReplaceText);
    if (pairs->Set.Finder) replacing.Pairs = &pairs->Set;
    RewriteRun run = {&options,          totals,           &rewritten,     {},
                      0,                 "",               replacing,      journal,
                      asking,            pairs->FileItself, pairs->FromDisk, list->Identity,
                      list->Identified,  options.FileList != nullptr};
    NoteOwnOutputs(&run);
    TargetRoom* room = reinterpret_cast<TargetRoom*>(AllocateBlock(sizeof(TargetRoom)));
    if (run.ListedName) {
        while (const char* name = RunStops() ? nullptr : NextListedName(list))
            HandleListedName(name, &run, room, start);
    } else {
        HandleMask(State.NameBuffer, &run, room, start);
        uint32_t cursor = 0;
        while (const char* mask = RunStops() ? nullptr : NextMask(&cursor)) HandleMask(mask, &run, room, start);
    }
    sys::GlobalFree(room);
    ReleaseRewrittenFiles(&rewritten);
    if (options.ShowSummary) PrintSummary(options, *totals, *pairs);
    NotePassedOver(options, *totals);
    NoteBinaryFilesSkipped(*totals);
}

// With --strict: 2 after any report of a failure, else 0 when a file
// changed (or would change) and 1 when none did. Files left alone by rule
// (links, the run's own files, special files, binaries skipped, excluded
// directories) are no failure.
static uint32_t StrictStatus(const RunTotals& totals) {
    if (FailuresReported() != 0) return 2;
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
// back or none had to be, 2 when a file was left. They take no mask, and
// no file list.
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
    sys::Handle start = KeepStartDirectory();
    TakeStandardOutput();
    HoldBanner();
    TakeWholeCommandLine();
    bool work = ParseCommandLine(State.CommandBuffer, &options) == ParseResult::WorkToDo;
    ReleaseBanner(!options.Quiet);
    if (options.ShowDiff || options.Confirm) ChooseColour(options.Colour);
    if (options.Recover || options.Undo) PutBackAndEnd(options, work);
    // Asked for, the terminal must be there before any file is touched,
    // the journal's left files included.
    Questions questions = {sys::InvalidHandle, sys::InvalidHandle, 0};
    if (work && options.Confirm && !OpenQuestions(&questions)) FatalExit("--confirm", MessageConfirmWithoutTerminal);
    Journal journal = {};
    Journal* records = work && !options.DryRun && !options.ShowDiff ? OpenJournal(options, &journal) : nullptr;
    // The pairs file and the file list are named from the directory the run
    // starts in, and refused before any file is touched.
    RunPairs pairs = {};
    FileList list = {};
    if (work) PreparePairs(options, &pairs);
    if (work && options.FileList) ReadFileList(options, &list);
    if (work) HandleTargets(options, &totals, &pairs, &list, records, options.Confirm ? &questions : nullptr, start);
    CloseQuestions(&questions);
    ReleasePairs(&pairs);
    ReleaseFileList(&list);
    CloseJournal(&journal);
    if (start != sys::InvalidHandle) {
        sys::SetCurrentDirectoryByHandle(start, State.StartDirectory);
        sys::CloseHandle(start);
    }
    FlushOutput();
    sys::ExitProcess(ExitStatus(options, totals));
}
