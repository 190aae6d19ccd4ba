// A file is opened for reading and writing, read whole, and kept open: its
// new content goes back through a second handle of that very file, never
// through its name again, so it can only reach the file that was read, and
// nothing is ever created. A file whose content does not change is not
// written at all: its bytes, size, blocks and modification time stay as
// they were, and bytes another process appends meanwhile are kept. How a
// changed file is written is rewrite/in_place.cpp's.
#include "rewrite/files.h"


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
    InPlaceWrite Write;
    FileIdentity Identity;
    uint64_t Occurrences;  // replaced by the write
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
// as it is rewritten. Asked only when standard output or error is a file.
static bool IsOwnOutput(const RewriteRun* run) {
    sys::FileInformation information;
    if (run->OwnOutputCount == 0 || !sys::GetFileInformationByHandle(State.FileHandle, &information)) return false;
    FileIdentity identity = IdentityOf(information);
    for (uint32_t i = 0; i < run->OwnOutputCount; ++i)
        if (SameFile(run->OwnOutputs[i], identity)) return true;
    return false;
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

// The file stays open for its rewrite. A read that returns fewer bytes
// than measured (the file shrank in the meantime) fails: the missing bytes
// would be written back undefined. A file that cannot be held in the
// address space is too large; past that, only memory limits the size.
static bool LoadFile(const char* name, const RewriteRun* run) {
    if (!OpenInput(name)) return ReportError(name, MessageCantOpenFile);
    if (IsOwnOutput(run)) return ReportError(name, MessageRunsOwnOutput);
    uint64_t size = 0;
    if (!SizeOfOpenFile(State.FileHandle, &size)) return ReportError(name, MessageCantAccessFile);
    if (!FitsInAddressSpace(size)) return ReportError(name, MessageFileTooLarge);
    State.FileSize = static_cast<size_t>(size);
    State.InputBuffer = AllocateBlock(State.FileSize);
    if (!ReadWhole(State.FileHandle, State.InputBuffer, State.FileSize))
        return ReportError(name, MessageDiskReadingError);
    return true;
}

// A file may come again under another name (a link, a second mount),
// rewritten already; it is written once per run. False when its identity
// cannot be told, reported.
static bool TakeIdentity(const char* name, FileRewrite* rewrite) {
    sys::FileInformation information;
    if (!sys::GetFileInformationByHandle(State.FileHandle, &information))
        return ReportError(name, MessageCantTellIdentity);
    rewrite->Identity = IdentityOf(information);
    return true;
}

// What the summary line tells of the files rewritten.
static void CountRewrite(RunTotals* totals, uint64_t occurrences) {
    ++totals->FilesRewritten;
    totals->OccurrencesReplaced += occurrences;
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

// Makes the new content one window at a time and hands each to the
// in-place write.
static void WriteThroughWindow(FileRewrite* rewrite, ContentMaker* maker) {
    uint64_t at = maker->First;
    for (;;) {
        size_t made = MakeNextWindow(maker, State.OutputBuffer, State.OutputCapacity);
        if (made == 0 || !WriteNewBytes(&rewrite->Write, at, State.OutputBuffer, made)) break;
        at += made;
    }
    rewrite->Occurrences = OccurrencesMade(*maker);
    FinishInPlace(&rewrite->Write, at);
}

// A file without an occurrence needs no window and is not opened for
// writing.
static void Rewrite(const char* name, RewriteRun* run, FileRewrite* rewrite) {
    ContentMaker maker;
    if (!StartContent(run->Replacing, State.InputBuffer, State.FileSize, &maker)) return;
    if (!TakeIdentity(name, rewrite) || IsRecorded(run->Rewritten, rewrite->Identity)) return;
    AllocateWindow(run);
    if (BeginInPlace(&rewrite->Write, State.FileHandle, State.InputBuffer, State.FileSize,
                     !LengthCanChange(run->Replacing)))
        WriteThroughWindow(rewrite, &maker);
}

// A dry run or a diff counts what the rewrite would replace, and writes
// nothing. A file reached under several names counts once, as it would be
// rewritten once.
static void PreviewChange(const char* name, RewriteRun* run, FileRewrite* rewrite) {
    ContentChange change = MeasureChange(run->Replacing, State.InputBuffer, State.FileSize);
    if (change.Occurrences == 0) return;
    bool counted = change.Changes && TakeIdentity(name, rewrite) &&
                   RecordRewrittenFile(run->Rewritten, rewrite->Identity);
    SettleFileCounts(run->Replacing, counted);
    if (!counted) return;
    CountRewrite(run->Totals, change.Occurrences);
    if (run->Options->ShowDiff)
        ShowDiff(*run, name, change);
    else
        ShowWouldChange(*run, name, change.Occurrences);
}

// True when the file's " Processed" line is due.
static bool HandleLoadedFile(const char* name, RewriteRun* run, FileRewrite* rewrite) {
    ++run->Totals->FilesRead;
    if (run->Options->DryRun || run->Options->ShowDiff) {
        PreviewChange(name, run, rewrite);
        return false;
    }
    if (MayReplaceIn(run->Replacing, State.FileSize)) Rewrite(name, run, rewrite);
    return true;
}

// The one place where a write's outcome is reported and counted. Only a
// file whose rewrite succeeded is recorded: another name of one whose
// write failed tries again, and reports for itself. A file that could not
// be put back fails the run, with the code of the failure that left it so.
static void SettleWrite(const char* name, RewriteRun* run, FileRewrite* rewrite) {
    WriteResult result = EndInPlace(&rewrite->Write);
    bool whole = result.Outcome == WriteOutcome::NewContentWhole;
    if (whole) {
        RecordRewrittenFile(run->Rewritten, rewrite->Identity);
        CountRewrite(run->Totals, rewrite->Occurrences);
    } else {
        ReportError(name, result.Message);
    }
    if (result.Outcome == WriteOutcome::Damaged && run->Totals->DamageStatus == 0)
        run->Totals->DamageStatus = result.Error != 0 ? result.Error : 1;
    SettleFileCounts(run->Replacing, whole);
    if (result.Outcome != WriteOutcome::Refused) ReleaseInterruptions();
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
    FileRewrite rewrite = {};
    bool processed = LoadFile(State.NameBuffer, run) && HandleLoadedFile(State.NameBuffer, run, &rewrite);
    CloseFile();
    if (rewrite.Write.Step != WriteStep::Unopened) SettleWrite(State.NameBuffer, run, &rewrite);
    if (processed && !run->Options->Quiet) PrintNameLine(State.NameBuffer, ProcessedText);
    if (State.InputBuffer) sys::GlobalFree(State.InputBuffer);
    if (State.OutputBuffer) sys::GlobalFree(State.OutputBuffer);
}

static void TakeEntryName() { CopyBounded(State.FindRecord.Name, State.NameBuffer, NameBufferSize); }

bool ProcessFiles(const char* pattern, sys::Handle listing, RewriteRun* run) {
    State.SearchHandle = listing != sys::InvalidHandle ? sys::FindFirstFileAgainA(listing, pattern, &State.FindRecord)
                                                       : sys::FindFirstFileA(pattern, &State.FindRecord);
    if (State.SearchHandle == sys::InvalidHandle) return false;
    do {
        TakeEntryName();
        ProcessEntry(run);
    } while (sys::FindNextFileA(State.SearchHandle, &State.FindRecord));
    sys::FindClose(State.SearchHandle);
    FlushOutput();
    return true;
}
