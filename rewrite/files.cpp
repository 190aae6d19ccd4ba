// A file is opened for reading and writing, read whole, and kept open: its
// new content goes back through a second handle of that very file, never
// through its name again, so it can only reach the file that was read, and
// nothing is ever created. A file whose content does not change is not
// written at all: its bytes, size, blocks and modification time stay as
// they were, and bytes another process appends meanwhile are kept. How a
// changed file is written is rewrite/in_place.cpp's.
#include "rewrite/files.h"

#include <string.h>

#include "base/blocks.h"
#include "base/read_file.h"
#include "base/run_state.h"
#include "console/console.h"
#include "console/memory.h"
#include "rewrite/in_place.h"
#include "rewrite/show.h"

const uint32_t FileFlags = sys::FileAttributeNormal | sys::FileFlagSequentialScan;

// One file's rewrite, on the stack of the entry it belongs to.
struct FileRewrite {
    sys::FileInformation Read;  // as the open saw it, before the read
    FileIdentity Identity;      // of the file read
    InPlaceWrite Write;
    uint64_t Occurrences;  // replaced by the write
    uint64_t PassedOver;   // of those, the ones an occurrence was passed over after
};

// A standard handle that is a file: a pipe or a console cannot be matched.
static void NoteOwnOutput(RewriteRun* run, uint32_t which) {
    sys::Handle handle = sys::GetStdHandle(which);
    sys::FileInformation information;
    if (handle == sys::InvalidHandle || sys::GetFileType(handle) != sys::FileTypeDisk ||
        !sys::GetFileInformationByHandle(handle, &information))
        return;
    run->OwnOutputs[run->OwnOutputCount++] = IdentityOf(information);
}

void NoteOwnOutputs(RewriteRun* run) {
    run->OwnOutputCount = 0;
    NoteOwnOutput(run, sys::StdOutputHandle);
    NoteOwnOutput(run, sys::StdErrorHandle);
    sys::SetLastError(0);
}

// Read while the run writes to it, a file would take in the run's own lines
// as it is rewritten.
static bool IsOwnOutput(const RewriteRun* run, const FileIdentity& identity) {
    for (uint32_t i = 0; i < run->OwnOutputCount; ++i)
        if (SameFile(run->OwnOutputs[i], identity)) return true;
    return false;
}

// Rewritten by its own pairs, the pairs file would come out changed by
// them: a file of pairs that swap two texts, reversed.
static bool IsOwnPairsFile(const RewriteRun* run, const FileIdentity& identity) {
    return run->HasPairsFile && SameFile(run->PairsFile, identity);
}

// Rewritten, the file list would name other files to a run after this one.
static bool IsOwnFileList(const RewriteRun* run, const FileIdentity& identity) {
    return run->HasFileList && SameFile(run->FileList, identity);
}

static bool OpenInput(const char* name) {
    State.FileHandle = sys::CreateFileA(name, sys::GenericRead | sys::GenericWrite,
                                        sys::FileShareRead | sys::FileShareWrite, nullptr, sys::OpenExisting,
                                        FileFlags, nullptr);
    return State.FileHandle != sys::InvalidHandle;
}

// The one place where the handle that read a file is closed. Nothing was
// written through it, so its close loses nothing.
static void CloseFile() {
    if (State.FileHandle == sys::InvalidHandle) return;
    sys::CloseHandle(State.FileHandle);
    State.FileHandle = sys::InvalidHandle;
}

// The file stays open for its rewrite. Its size, identity and stamps are
// taken as its open saw them, before the read: a change another program
// makes after that look is seen at the write. A read that returns fewer
// bytes than measured (the file shrank in the meantime) fails: the missing
// bytes would be written back undefined. A file that cannot be held in the
// address space is too large; past that, only memory limits the size.
static bool LoadFile(const char* name, const RewriteRun* run, FileRewrite* rewrite) {
    if (!OpenInput(name))
        return ReportError(name, NamingTheCause(MessageCantOpenFile, MessageCantOpenFileTooManyFiles,
                                                MessageCantOpenFileNoMemory));
    if (!sys::GetFileInformationByHandle(State.FileHandle, &rewrite->Read))
        return ReportError(name, MessageCantAccessFile);
    rewrite->Identity = IdentityOf(rewrite->Read);
    if (IsOwnOutput(run, rewrite->Identity)) return ReportError(name, MessageRunsOwnOutput);
    if (IsOwnPairsFile(run, rewrite->Identity)) return ReportError(name, MessageRunsOwnPairsFile);
    if (IsOwnFileList(run, rewrite->Identity)) return ReportError(name, MessageRunsOwnFileList);
    uint64_t size = static_cast<uint64_t>(rewrite->Read.FileSizeHigh) << 32 | rewrite->Read.FileSizeLow;
    if (!FitsInAddressSpace(size)) return ReportError(name, MessageFileTooLarge);
    State.FileSize = static_cast<size_t>(size);
    State.InputBuffer = AllocateBlock(State.FileSize);
    if (!ReadWhole(State.FileHandle, State.InputBuffer, State.FileSize))
        return ReportError(name, MessageDiskReadingError);
    return true;
}

// What the summary line, and the note of occurrences passed over, tell of
// the files rewritten.
static void CountRewrite(RunTotals* totals, uint64_t occurrences, uint64_t passedOver) {
    ++totals->FilesRewritten;
    totals->OccurrencesReplaced += occurrences;
    totals->OccurrencesPassedOver += passedOver;
    if (passedOver != 0) ++totals->FilesPassedOver;
}

// The window the new content is made in: a few MiB at most, reused from
// piece to piece, so that memory stays the file plus a constant whatever
// the replacement's length; for a small file about its size. It is taken
// before the file is opened for writing: a failed allocation ends the run
// with the file untouched.
static void AllocateWindow(const RewriteRun* run) {
    const size_t Window = 4u << 20;
    State.OutputCapacity = (State.FileSize < Window ? State.FileSize : Window) + LeastWindow(run->Replacing);
    State.OutputBuffer = AllocateBlock(State.OutputCapacity);
}

// Another program changed the file during its write: the new content is
// made again from its start, and the original goes back only where the
// file still holds it.
static void PutBackWhatIsStillOurs(const RewriteRun* run, FileRewrite* rewrite) {
    ContentMaker again;
    StartContent(run->Replacing, State.InputBuffer, State.FileSize, &again);
    uint64_t at = again.First;
    while (at < rewrite->Write.Reached) {
        size_t made = MakeNextWindow(&again, State.OutputBuffer, State.OutputCapacity);
        if (made == 0) break;
        PutBackWhereOurs(&rewrite->Write, at, State.OutputBuffer, made);
        at += made;
    }
    FinishInPlace(&rewrite->Write, at);
}

// Hands the new content to the in-place write one window at a time, made
// bytes of the first one made already.
static void WriteThroughWindow(const RewriteRun* run, FileRewrite* rewrite, ContentMaker* maker, size_t made) {
    uint64_t at = maker->First;
    for (;;) {
        bool last = ContentIsWhole(*maker);
        if (!WriteNewBytes(&rewrite->Write, at, State.OutputBuffer, made, last)) break;
        at += made;
        if (last) break;
        made = MakeNextWindow(maker, State.OutputBuffer, State.OutputCapacity);
    }
    rewrite->Occurrences = OccurrencesMade(*maker);
    rewrite->PassedOver = PassedOverMade(*maker);
    if (rewrite->Write.Step != WriteStep::Disturbed) FinishInPlace(&rewrite->Write, at);
    if (rewrite->Write.Step == WriteStep::Disturbed) PutBackWhatIsStillOurs(run, rewrite);
}

static void ReleaseOutputBuffer() {
    if (State.OutputBuffer) sys::GlobalFree(State.OutputBuffer);
    State.OutputBuffer = nullptr;
}

// With --confirm, a file that would change is shown as --diff shows it
// and written only when the terminal says so: quit leaves it and ends the
// run. A file written already under another name is not asked for again.
// The question comes before the write begins, so the write's look before
// its first byte sees a change made while it was asked. The counts by
// pair the measure made go, for the write to make them again.
static bool Accepted(const char* name, RewriteRun* run, const FileRewrite& rewrite) {
    if (!run->Asking || run->Asking->AllAccepted || IsRecorded(run->Rewritten, rewrite.Identity)) return true;
    ContentChange change = MeasureChange(run->Replacing, State.InputBuffer, State.FileSize);
    SettleFileCounts(run->Replacing, false);
    if (!change.Changes) return true;
    BeginQuestion(run->Asking);
    ShowDiff(*run, name, change);
    ReleaseOutputBuffer();
    ShowQuestion(*run, name);
    Answer answer = TakeAnswer(run->Asking);
    if (answer == Answer::Yes || answer == Answer::All) return true;
    ++run->Totals->FilesDeclined;
    if (answer == Answer::Quit) StopRun();
    return false;
}

// A file may come again under another name (a link, a second mount),
// rewritten already; it is written once per run. A file without an
// occurrence needs no window and is not opened for writing. The first
// window is made before the write begins, so that the look that begins it
// is the last before the first byte is written. False when reported.
static bool Rewrite(const char* name, RewriteRun* run, FileRewrite* rewrite) {
    if (!Accepted(name, run, *rewrite)) return true;
    ContentMaker maker;
    if (!StartContent(run->Replacing, State.InputBuffer, State.FileSize, &maker)) return true;
    if (IsRecorded(run->Rewritten, rewrite->Identity)) return true;
    const char* path = nullptr;
    if (run->Records &&
        !(path = JournalPathOf(run->Records, State.StartDirectory, run->RelativeDirectory, name, State.FileHandle)))
        return ReportError(name, MessageCantWriteJournal);
    AllocateWindow(run);
    size_t made = MakeNextWindow(&maker, State.OutputBuffer, State.OutputCapacity);
    if (BeginInPlace(&rewrite->Write, State.FileHandle, State.InputBuffer, rewrite->Read,
                     !LengthCanChange(run->Replacing), run->Records, path))
        WriteThroughWindow(run, rewrite, &maker, made);
    return true;
}

// A dry run or a diff counts what the rewrite would replace, and writes
// nothing. A file reached under several names counts once, as it would be
// rewritten once.
static void PreviewChange(const char* name, RewriteRun* run, FileRewrite* rewrite) {
    ContentChange change = MeasureChange(run->Replacing, State.InputBuffer, State.FileSize);
    if (change.Occurrences == 0) return;
    bool counted = change.Changes && RecordRewrittenFile(run->Rewritten, rewrite->Identity);
    SettleFileCounts(run->Replacing, counted);
    if (!counted) return;
    CountRewrite(run->Totals, change.Occurrences, change.PassedOver);
    if (run->Options->ListChanged)
        ShowChanged(*run, name);
    else if (run->Options->ShowDiff)
        ShowDiff(*run, name, change);
    else
        ShowWouldChange(*run, name, change.Occurrences);
}

// A zero byte marks a file as binary: with --skip-binary it is left alone,
// and counted.
static bool SkipsAsBinary(const RewriteRun* run) {
    if (!run->Options->SkipBinary || !memchr(State.InputBuffer, 0, State.FileSize)) return false;
    ++run->Totals->BinaryFilesSkipped;
    return true;
}

// True when the file's " Processed" line is due, as far as this step can
// tell: a write that began tells the rest.
static bool HandleLoadedFile(const char* name, RewriteRun* run, FileRewrite* rewrite) {
    ++run->Totals->FilesRead;
    if (SkipsAsBinary(run)) return false;
    if (run->Options->DryRun || run->Options->ShowDiff) {
        PreviewChange(name, run, rewrite);
        return false;
    }
    return !MayReplaceIn(run->Replacing, State.FileSize) || Rewrite(name, run, rewrite);
}

// The one place where a write's outcome is reported and counted. Only a
// file whose rewrite succeeded is recorded: another name of one whose
// write failed tries again, and reports for itself. A file that could not
// be put back fails the run, with the code of the failure that left it so.
// True when the file holds its new content.
static bool SettleWrite(const char* name, RewriteRun* run, FileRewrite* rewrite) {
    WriteResult result = EndInPlace(&rewrite->Write);
    bool whole = result.Outcome == WriteOutcome::NewContentWhole;
    if (whole) {
        // The file that holds the new content, as the handle that wrote saw
        // it: on an overlay file system a lower file written is copied up
        // into a new one, and another name of the lower file is yet to be
        // written.
        RecordRewrittenFile(run->Rewritten, rewrite->Write.Written);
        CountRewrite(run->Totals, rewrite->Occurrences, rewrite->PassedOver);
        if (run->Options->ListChanged) ShowChanged(*run, name);
    } else {
        ReportError(name, result.Message);
    }
    if (result.Outcome == WriteOutcome::Damaged && run->Totals->DamageStatus == 0)
        run->Totals->DamageStatus = result.Error != 0 ? result.Error : 1;
    SettleFileCounts(run->Replacing, whole);
    if (result.Outcome != WriteOutcome::Refused) ReleaseInterruptions();
    return whole;
}

static void ProcessEntry(RewriteRun* run) {
    State.InputBuffer = nullptr;
    State.OutputBuffer = nullptr;
    if (State.FindRecord.Attributes & sys::AttributeDirectory) return;
    ++run->Totals->FilesMatched;
    if (sys::IsLink(State.FindRecord)) {
        ReportError(State.NameBuffer, MessageLinkNotFollowed);
        return;
    }
    // A file that was reported never also gets its Processed line.
    FileRewrite rewrite = {};
    bool processed =
        LoadFile(State.NameBuffer, run, &rewrite) && HandleLoadedFile(State.NameBuffer, run, &rewrite);
    CloseFile();
    if (rewrite.Write.Step != WriteStep::Unopened)
        processed = SettleWrite(State.NameBuffer, run, &rewrite) && processed;
    if (processed && !run->Options->Quiet && !run->Options->ListChanged)
        PrintNameLine(State.NameBuffer, ProcessedText);
    if (State.InputBuffer) sys::GlobalFree(State.InputBuffer);
    ReleaseOutputBuffer();
}

static void TakeEntryName() { CopyBounded(State.FindRecord.Name, State.NameBuffer, NameBufferSize); }

static const char* NotFoundMessage() {
    uint32_t error = sys::GetLastError();
    return error == sys::ErrorFileNotFound || error == sys::ErrorPathNotFound ? MessageNoSuchFile
                                                                              : MessageCantOpenFile;
}

// A listed link is reported as a link, whatever it leads to: a search's
// link to a directory is skipped as a directory.
static void ProcessListedFile(const char* name, RewriteRun* run) {
    if (!sys::FindFileA(name, &State.FindRecord)) {
        ReportError(name, NotFoundMessage());
        return;
    }
    TakeEntryName();
    if (sys::IsLink(State.FindRecord)) State.FindRecord.Attributes &= ~sys::AttributeDirectory;
    if (State.FindRecord.Attributes & sys::AttributeDirectory)
        ReportError(name, MessageIsDirectory);
    else if (State.FindRecord.Attributes & sys::AttributeDevice)
        ReportError(name, MessageNotRegularFile);
    else
        ProcessEntry(run);
}

bool ProcessFiles(const char* pattern, sys::Handle listing, RewriteRun* run) {
    if (run->ListedName) {
        if (listing != sys::InvalidHandle) sys::FindClose(listing);
        ProcessListedFile(pattern, run);
        FlushOutput();
        return true;
    }
    State.SearchHandle = listing != sys::InvalidHandle ? sys::FindFirstFileAgainA(listing, pattern, &State.FindRecord)
                                                       : sys::FindFirstFileA(pattern, &State.FindRecord);
    if (State.SearchHandle == sys::InvalidHandle) return false;
    do {
        TakeEntryName();
        ProcessEntry(run);
    } while (!RunStops() && sys::FindNextFileA(State.SearchHandle, &State.FindRecord));
    sys::FindClose(State.SearchHandle);
    FlushOutput();
    return true;
}
